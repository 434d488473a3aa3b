#include "folder_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "exceptions.h"
#include "start_folder.h"

// The lock is an open file description lock on a file in the folder: only a
// process that may write the folder can create the file, and only one that
// may write the file can lock it for writing, so nobody who may not change
// the folder can keep its runs waiting. It lives in the folder itself, so
// runs that reach the folder by any path, in any namespace, meet there. The
// kernel lets it go with the last descriptor of the open file, at the end or
// death of the process; the descriptor is closed on exec, so the new version
// does not hold it on. A waiting run sleeps in the kernel until then.

namespace {

const char LockFileName[] = "Varnica_Upgrade_Utility.lock";

// Readable and writable by its owner alone: a lock for reading would keep
// writers waiting as well, so nobody else may open it at all.
constexpr mode_t LockFileMode = 0600;

struct THeldLock {
  std::string Path;
  // Taken when the lock is: at the exit, the start folder's own record of
  // its path may be gone before this one.
  TFolderPath InFolder{AT_FDCWD, ""};
  int Descriptor = -1;
  bool Removed = false;

  ~THeldLock() {
    RemoveFile();
    if (Descriptor >= 0)
      close(Descriptor);
  }

  // The file is removed while it is still locked: a run that waits for it
  // then finds that its path names no file, or another one, and opens the
  // path again.
  void RemoveFile() {
    if (Descriptor < 0 || Removed)
      return;
    unlinkat(InFolder.Folder, InFolder.Name, 0);
    Removed = true;
  }
};

// Let go at the exit, whichever way the run ends there.
THeldLock Held;

[[noreturn]] void RaiseLockFailure(const std::string &path, int error) {
  throw Exception("The upgrade folder's lock '" + path + "' cannot be had: " + std::strerror(error));
}

// A process that may not create the file may not create, remove or rename
// any entry of the folder either: its run cannot change the folder, and
// goes on unguarded. A file that is there but that it may not open is
// another user's lock, and the run may not go on.
bool FolderMayNotBeChanged(const TFolderPath &path, int error) {
  struct stat file {};
  return error == EROFS ||
         (error == EACCES && fstatat(path.Folder, path.Name, &file, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT);
}

// The file at `path`, open for writing, created where there is none; -1
// where the folder may not be changed. It is opened without following a
// link or waiting for a reader, so that no entry put in its place makes the
// run write elsewhere or hang.
int OpenLockFile(const std::string &text, const TFolderPath &path) {
  for (;;) {
    const int descriptor =
        openat(path.Folder, path.Name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, LockFileMode);
    if (descriptor >= 0)
      return descriptor;
    if (errno == EINTR)
      continue;
    if (FolderMayNotBeChanged(path, errno))
      return -1;
    RaiseLockFailure(text, errno);
  }
}

// True where another run held the lock, and this one slept until it let go.
bool LockWholeFile(const std::string &text, int descriptor) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (fcntl(descriptor, F_OFD_SETLK, &whole) == 0)
    return false;
  if (errno != EAGAIN && errno != EACCES) {
    const int error = errno;
    close(descriptor);
    RaiseLockFailure(text, error);
  }
  while (fcntl(descriptor, F_OFD_SETLKW, &whole) != 0) {
    if (errno != EINTR) {
      const int error = errno;
      close(descriptor);
      RaiseLockFailure(text, error);
    }
  }
  return true;
}

// The run that held the file before may have removed it, and another run
// may have made a new one at its path meanwhile.
bool PathStillNames(const TFolderPath &path, int descriptor) {
  struct stat named {};
  struct stat locked {};
  return fstatat(path.Folder, path.Name, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(descriptor, &locked) == 0 &&
         named.st_dev == locked.st_dev && named.st_ino == locked.st_ino;
}

} // namespace

bool LockUpgradeFolder(const std::string &folder) {
  Held.Path = folder + LockFileName;
  const TFolderPath path = InStartFolder(Held.Path.c_str());
  Held.InFolder = path;
  bool waited = false;
  for (;;) {
    const int descriptor = OpenLockFile(Held.Path, path);
    if (descriptor < 0)
      return waited;
    waited = LockWholeFile(Held.Path, descriptor) || waited;
    if (PathStillNames(path, descriptor)) {
      Held.Descriptor = descriptor;
      return waited;
    }
    close(descriptor);
  }
}

void RemoveUpgradeFolderLockFile() { Held.RemoveFile(); }
