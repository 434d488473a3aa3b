#include <windows.h>

#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

namespace {

// How a write open of a file went: refused because a process executes the
// file, opened, or refused for a reason that tells nothing about that: no
// permission, a read-only file system, or a lease that someone holds. The
// kernel checks for a running image before it looks at leases, but that order
// is no promise of its, so a lease leaves the question open.
enum class TWriteOpen { Busy, Opened, Undecided };

// Opens `path` for writing and closes it at once, so that nothing about the
// file changes: no truncation, no byte written, no link followed. It never
// waits: a lease on the file refuses the open (EWOULDBLOCK) instead of
// holding the attempt until the lease is given up.
TWriteOpen TryWriteOpen(const char *path, int flags) {
  const int file = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | flags);
  if (file >= 0) {
    close(file);
    return TWriteOpen::Opened;
  }
  return errno == ETXTBSY ? TWriteOpen::Busy : TWriteOpen::Undecided;
}

// Linux refuses to open a running image for writing, but not every release
// has kept that rule (it was dropped for a while in 2024), and a write open
// that succeeds proves nothing where it is not kept. The utility is itself a
// running image, in the folder of the old version, so a write open of its own
// image that is refused as busy shows that the rule holds. It is asked once,
// the first time an open has to be trusted, and the answer holds for the run.
bool KernelRefusesToWriteRunningImages() {
  static const bool refuses = TryWriteOpen("/proc/self/exe", 0) == TWriteOpen::Busy;
  return refuses;
}

thread_local DWORD LastError = 0;

struct TFileHandle {
  int Descriptor = -1;
};

int DescriptorOf(HANDLE handle) { return static_cast<TFileHandle *>(handle)->Descriptor; }

// Takes `file` over; INVALID_HANDLE_VALUE, with `file` closed, when no
// memory is left for it.
HANDLE HandleOf(int file) {
  auto *handle = new (std::nothrow) TFileHandle;
  if (handle == nullptr) {
    close(file);
    return INVALID_HANDLE_VALUE;
  }
  handle->Descriptor = file;
  return handle;
}

// The entry at `path` itself where it is no link; otherwise, as Windows
// follows links, what the link leads to, and `throughLink` says so. It never
// waits: a FIFO put in the file's place would hold the open until someone
// writes to it, and a lease until its holder gives it up.
int OpenExisting(const char *path, int kind, bool &throughLink) {
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | kind;
  const int entry = open(path, flags | O_NOFOLLOW);
  throughLink = entry == -1 && errno == ELOOP;
  return throughLink ? open(path, flags) : entry;
}

constexpr char FileCapabilities[] = "security.capability";

bool HasFileCapabilities(int file) {
  return !(fgetxattr(file, FileCapabilities, nullptr, 0) == -1 && (errno == ENODATA || errno == ENOTSUP));
}

// Removing them outright asks for CAP_SETFCAP, which the file's owner need
// not have; a change of owner, even one that changes nothing, has the kernel
// drop them, as it does the set-id bits.
bool DropFileCapabilities(int file) {
  if (!HasFileCapabilities(file))
    return true;
  return fchown(file, static_cast<uid_t>(-1), static_cast<gid_t>(-1)) == 0 && !HasFileCapabilities(file);
}

// File capabilities and set-id bits of a file that nobody may execute lie
// dormant; once it is executable they would turn live, so they go first.
void GrantExecuteToReaders(int file, mode_t mode) {
  const mode_t permissions = mode & 07777;
  const mode_t readersExecute = (permissions & 0444) >> 2;
  if ((permissions & 0111) == 0 && readersExecute != 0 && DropFileCapabilities(file))
    fchmod(file, (permissions | readersExecute) & ~(S_ISUID | S_ISGID));
}

// Whether this process may read and execute the open file, as the kernel
// decides it for an exec: permission bits, ACLs, a mount without exec. Where
// the kernel cannot be asked about an open file (before Linux 5.8), the
// start will tell.
bool MayReadAndExecute(int file) {
  return faccessat(file, "", R_OK | X_OK, AT_EACCESS | AT_EMPTY_PATH) == 0 || errno == EINVAL || errno == ENOSYS;
}

// Windows opens a file for execute only where it may be started; the stand-in
// first grants what it may, never through a link.
bool MadeStartable(int file, mode_t mode, bool throughLink) {
  if (!throughLink)
    GrantExecuteToReaders(file, mode);
  return MayReadAndExecute(file);
}

// Where fsync gives one of these, the file system keeps nothing it could
// flush (EOPNOTSUPP is ENOTSUP on Linux).
constexpr int NoFlushOffered[] = {EINVAL, ENOTSUP, ENOSYS};

DWORD FlushError(int systemError) {
  for (const int error : NoFlushOffered)
    if (error == systemError)
      return ERROR_INVALID_FUNCTION;
  return ERROR_WRITE_FAULT;
}

bool IsProcessId(const char *name) {
  for (const char *c = name; *c != '\0'; ++c)
    if (!std::isdigit(static_cast<unsigned char>(*c)))
      return false;
  return *name != '\0';
}

// Only the processes that this user may inspect, in this PID namespace, are
// in sight, and each one is asked what it executes.
bool ProcessInSightExecutes(const struct stat &file) {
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

// Windows refuses to remove the image of a running program and Linux does
// not; the utility relies on the refusal to wait until the old version has
// closed. The kernel knows of every process that executes the file, whoever
// runs it and in whatever PID namespace, and tells through a write open.
// Where that open is refused for another reason, or the kernel cannot be
// trusted to refuse it, the processes in sight are asked instead.
bool IsRunningImage(const char *path, const struct stat &file) {
  const TWriteOpen probe = TryWriteOpen(path, O_NOFOLLOW);
  if (probe == TWriteOpen::Busy)
    return true;
  if (probe == TWriteOpen::Opened && KernelRefusesToWriteRunningImages())
    return false;
  return ProcessInSightExecutes(file);
}

// Both names are the same file, and neither is a link to it.
bool AreOneFile(const char *first, const char *second) {
  struct stat one {};
  struct stat other {};
  return lstat(first, &one) == 0 && lstat(second, &other) == 0 && one.st_dev == other.st_dev &&
         one.st_ino == other.st_ino;
}

// Where a file system cannot rename without replacing, a second name is
// linked first (which fails when `to` is taken) and the first one dropped.
// A link can be made and still be reported failed (over NFS, the answer to a
// retransmitted request), so a failure counts only if `to` is another file.
bool LinkThenUnlink(const char *from, const char *to) {
  if (link(from, to) != 0 && !AreOneFile(from, to))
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
  if (S_ISREG(entry.st_mode) && IsRunningImage(path, entry))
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

HANDLE CreateFileA(const char *FileName, DWORD DesiredAccess, DWORD, void *, DWORD, DWORD FlagsAndAttributes,
                   HANDLE) {
  const bool folder = (FlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) != 0;
  bool throughLink = false;
  const int file = OpenExisting(FileName, folder ? O_DIRECTORY : 0, throughLink);
  if (file == -1)
    return INVALID_HANDLE_VALUE;
  struct stat entry {};
  if (fstat(file, &entry) != 0 || !(folder ? S_ISDIR(entry.st_mode) : S_ISREG(entry.st_mode))) {
    close(file);
    return INVALID_HANDLE_VALUE;
  }
  if ((DesiredAccess & GENERIC_EXECUTE) != 0 && !MadeStartable(file, entry.st_mode, throughLink)) {
    close(file);
    return INVALID_HANDLE_VALUE;
  }
  return HandleOf(file);
}

BOOL MoveFileExA(const char *from, const char *to, DWORD flags) {
  if ((flags & MOVEFILE_REPLACE_EXISTING) == 0)
    return MoveFileA(from, to);
  return rename(from, to) == 0 ? TRUE : FALSE;
}

BOOL FlushFileBuffers(HANDLE File) {
  if (fsync(DescriptorOf(File)) == 0)
    return TRUE;
  LastError = FlushError(errno);
  return FALSE;
}

BOOL CloseHandle(HANDLE Object) {
  const int closed = close(DescriptorOf(Object));
  delete static_cast<TFileHandle *>(Object);
  return closed == 0 ? TRUE : FALSE;
}

DWORD GetLastError() { return LastError; }
