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

// The folder is opened by its path, which a rename may have given to another
// folder a moment before; it is the right one when the program's own image
// lies in it under its name.
bool HoldsRunningImage(int folder, const std::string &imageName) {
  struct stat image {};
  struct stat entry {};
  return stat("/proc/self/exe", &image) == 0 &&
         fstatat(folder, imageName.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && image.st_dev == entry.st_dev &&
         image.st_ino == entry.st_ino;
}

// Working in the folder needs no right to list it: a folder that may only be
// searched is opened as a path.
int OpenFolder(const std::string &path) {
  const int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return folder >= 0 ? folder : open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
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

std::string PathThroughFolder(const TFolderPath &path) {
  if (path.Folder == AT_FDCWD)
    return path.Name;
  return "/proc/self/fd/" + std::to_string(path.Folder) + "/" + path.Name;
}
