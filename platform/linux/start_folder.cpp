#include "start_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace {

struct TPinnedFolder {
  int Descriptor = -1;
  std::string Path; // with its separator at the end
};

TPinnedFolder Pinned;

bool IsSameFile(const struct stat &one, const struct stat &other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The folder is opened by its path, which a rename may have given to another
// folder a moment before; it is the right one when the program's own image
// lies in it under its name.
bool HoldsRunningImage(int folder, const std::string &imageName) {
  struct stat image {};
  struct stat entry {};
  return stat("/proc/self/exe", &image) == 0 && fstatat(folder, imageName.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
         IsSameFile(image, entry);
}

// Working in the folder needs no right to list it: a folder that may only be
// searched is opened as a path.
int OpenFolder(const std::string &path) {
  const int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return folder >= 0 ? folder : open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

bool FolderIsStillAtItsPath() {
  struct stat named {};
  struct stat pinned {};
  return stat(Pinned.Path.c_str(), &named) == 0 && fstat(Pinned.Descriptor, &pinned) == 0 && IsSameFile(named, pinned);
}

// An entry of the folder itself, not one further down.
bool IsEntryName(std::string_view name) { return name.find('/') == std::string_view::npos; }

} // namespace

// A folder that cannot be opened at all is left unpinned, and its paths are
// used as they stand, as they were before.
bool PinStartFolder(const std::string &programPath) {
  const std::size_t separator = programPath.rfind('/');
  if (Pinned.Descriptor >= 0 || separator == std::string::npos)
    return true;
  std::string path = programPath.substr(0, separator + 1);
  const int folder = OpenFolder(path);
  if (folder < 0)
    return true;
  if (!HoldsRunningImage(folder, programPath.substr(separator + 1))) {
    close(folder);
    return false;
  }
  Pinned = {folder, std::move(path)};
  return true;
}

TFolderPath InStartFolder(const char *path) {
  const std::string_view whole(path);
  if (Pinned.Descriptor < 0 || !whole.starts_with(Pinned.Path) || !IsEntryName(whole.substr(Pinned.Path.size())))
    return {AT_FDCWD, path};
  const char *name = path + Pinned.Path.size();
  return {Pinned.Descriptor, *name == '\0' ? "." : name};
}

// A script's interpreter opens the script by the path it was started by,
// once the start has closed the utility's descriptors, the open folder's
// among them; the entry in /proc is therefore taken only where the path no
// longer leads into the open folder.
std::string PathToStart(const char *path) {
  const TFolderPath inFolder = InStartFolder(path);
  if (inFolder.Folder == AT_FDCWD || FolderIsStillAtItsPath())
    return path;
  return "/proc/self/fd/" + std::to_string(inFolder.Folder) + "/" + inFolder.Name;
}
