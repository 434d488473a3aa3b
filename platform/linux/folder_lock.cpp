#include "folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "start_folder.h"

// The lock is flock on the folder itself, so no lock file is ever made or
// left behind; the kernel lets it go when the last descriptor of this open
// goes, at the end or death of the process. The descriptor is closed on
// exec, so the new version that is started does not hold the lock on.
//
// A folder that cannot be opened for reading, or a file system that refuses
// flock (some network file systems do), gets no lock: the run goes on as a
// single run would rather than not at all.
void LockUpgradeFolder(const std::string &folder) {
  const TFolderPath path = InStartFolder(folder.c_str());
  const int descriptor = openat(path.Folder, path.Name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor == -1)
    return;
  while (flock(descriptor, LOCK_EX) == -1) {
    if (errno != EINTR) {
      close(descriptor);
      return;
    }
  }
  // Never closed: the lock lasts as long as the process.
}
