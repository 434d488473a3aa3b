#include "folder_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <ctime>

#include "start_folder.h"

// The lock is an abstract unix socket named after the folder's device and
// inode, bound for the life of the process. Binding it needs no right on the
// folder (a folder that may only be written and searched is locked too) and
// nothing of its file system, and two paths to one folder (a linked folder,
// a bind mount) name one socket. The kernel frees the name when the last
// descriptor of the socket goes, at the end or death of the process; the
// descriptor is closed on exec, so the new version does not hold it on.
//
// The name's cost: abstract names are the network namespace's, and any
// local user of that namespace may bind one first. Runs in two network
// namespaces therefore also take flock on the folder itself where they can;
// a user who takes the name first keeps runs waiting, and they touch
// nothing.

namespace {

// A try that found no lock to be had is made again after this pause, as
// the file operations pace theirs.
constexpr long RetryPauseMilliseconds = 300;

void PauseBeforeRetry() {
  timespec pause{0, RetryPauseMilliseconds * 1000000};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, &pause) == EINTR) {
  }
}

struct TLockName {
  sockaddr_un Address{};
  socklen_t Length = 0;
};

TLockName LockNameOf(const struct stat &folder) {
  TLockName name;
  name.Address.sun_family = AF_UNIX;
  // The first byte stays NUL: a name in the abstract namespace.
  const int written =
      std::snprintf(name.Address.sun_path + 1, sizeof name.Address.sun_path - 1, "Varnica_Upgrade_Utility.%llx.%llx",
                    static_cast<unsigned long long>(folder.st_dev), static_cast<unsigned long long>(folder.st_ino));
  name.Length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(written));
  return name;
}

// Sleeps until the process that holds the name ends: it never accepts, so
// the connection waits in its queue until the socket goes, which wakes it.
void WaitForHolderToEnd(int socket, const TLockName &name) {
  if (connect(socket, reinterpret_cast<const sockaddr *>(&name.Address), name.Length) != 0) {
    // Bound but not yet listening, or ending: try again shortly.
    PauseBeforeRetry();
    return;
  }
  pollfd woken{socket, POLLIN, 0};
  while (poll(&woken, 1, -1) < 0 && errno == EINTR) {
  }
}

// True once this process holds the name; otherwise it has waited for the
// holder, or paced a try that could not be made, and the caller tries again.
bool TryToHoldName(const TLockName &name) {
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) {
    PauseBeforeRetry();
    return false;
  }
  if (bind(socket, reinterpret_cast<const sockaddr *>(&name.Address), name.Length) == 0 &&
      listen(socket, SOMAXCONN) == 0)
    return true; // never closed: the lock lasts as long as the process
  if (errno == EADDRINUSE)
    WaitForHolderToEnd(socket, name);
  else
    PauseBeforeRetry();
  close(socket);
  return false;
}

// Runs in another network namespace see another socket of that name; flock
// on the folder keeps them apart too, where the folder may be read and its
// file system offers it. It is taken only once the socket is held, so that
// every run takes the two in the same order.
void AlsoLockFolderItself(const TFolderPath &path) {
  const int descriptor = openat(path.Folder, path.Name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0)
    return;
  while (flock(descriptor, LOCK_EX) == -1) {
    if (errno != EINTR) {
      close(descriptor);
      return;
    }
  }
  // Never closed: the lock lasts as long as the process.
}

// The folder's identity; none where the folder cannot be looked at, and so
// none of its entries can be touched either. A look refused for want of
// memory is made again.
bool IdentityOf(const TFolderPath &path, struct stat &folder) {
  while (fstatat(path.Folder, path.Name, &folder, 0) != 0) {
    if (errno != ENOMEM)
      return false;
    PauseBeforeRetry();
  }
  return true;
}

} // namespace

void LockUpgradeFolder(const std::string &folder) {
  const TFolderPath path = InStartFolder(folder.c_str());
  struct stat identity {};
  if (!IdentityOf(path, identity))
    return;
  const TLockName name = LockNameOf(identity);
  while (!TryToHoldName(name)) {
  }
  AlsoLockFolderItself(path);
}
