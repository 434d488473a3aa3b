#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string>

namespace {

bool IsProcessId(const char *name) {
  for (const char *c = name; *c != '\0'; ++c)
    if (!std::isdigit(static_cast<unsigned char>(*c)))
      return false;
  return *name != '\0';
}

// Windows refuses to remove the image of a running program and Linux does
// not; the utility relies on the refusal to wait until the old version has
// closed, so the processes in sight are asked what they execute.
bool IsRunningImage(const struct stat &file) {
  DIR *processes = opendir("/proc");
  if (processes == nullptr)
    return false;
  bool running = false;
  while (const dirent *entry = readdir(processes)) {
    if (!IsProcessId(entry->d_name))
      continue;
    struct stat image {};
    const std::string exe = std::string("/proc/") + entry->d_name + "/exe";
    if (stat(exe.c_str(), &image) == 0 && image.st_dev == file.st_dev && image.st_ino == file.st_ino) {
      running = true;
      break;
    }
  }
  closedir(processes);
  return running;
}

// Where a file system cannot rename without replacing, a second name is
// linked first (which fails when `to` is taken) and the first one dropped.
bool LinkThenUnlink(const char *from, const char *to) {
  if (link(from, to) != 0)
    return false;
  if (unlink(from) == 0)
    return true;
  unlink(to);
  return false;
}

} // namespace

bool FileExists(const std::string &FileName) {
  struct stat file {};
  return stat(FileName.c_str(), &file) == 0 && S_ISREG(file.st_mode);
}

BOOL DeleteFileA(const char *path) {
  struct stat entry {};
  if (lstat(path, &entry) != 0 || S_ISDIR(entry.st_mode))
    return FALSE;
  if (S_ISREG(entry.st_mode) && IsRunningImage(entry))
    return FALSE;
  return unlink(path) == 0 ? TRUE : FALSE;
}

BOOL MoveFileA(const char *from, const char *to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
    return TRUE;
  if (errno == EINVAL || errno == ENOSYS)
    return LinkThenUnlink(from, to) ? TRUE : FALSE;
  return FALSE;
}

namespace Rtl {

int rename(const char *from, const char *to) { return MoveFileA(from, to) ? 0 : -1; }

} // namespace Rtl
