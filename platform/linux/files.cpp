#include <windows.h>

#include "file_handle.h"
#include "files.h"
#include "held_file.h"
#include "running_image.h"
#include "start_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

namespace {

thread_local DWORD LastError = 0;

struct TFileHandle {
  int Descriptor = -1;
  const char *Name = nullptr; // as the file was opened by
  bool Leased = false;
};

// Takes `file` over, with the name it was opened by, for its removal through
// the handle; INVALID_HANDLE_VALUE, with `file` closed, when no memory is
// left for it.
HANDLE HandleOf(int file, const char *name, bool leased) {
  auto *handle = new (std::nothrow) TFileHandle;
  if (handle == nullptr) {
    close(file);
    return INVALID_HANDLE_VALUE;
  }
  handle->Descriptor = file;
  handle->Name = name;
  handle->Leased = leased;
  return handle;
}

// The entry at `path` itself where it is no link; otherwise, as Windows
// follows links, what the link leads to, and `throughLink` says so. It never
// waits: a FIFO put in the file's place would hold the open until someone
// writes to it, and a lease until its holder gives it up.
int OpenExisting(const TFolderPath &path, int kind, bool &throughLink) {
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | kind;
  const int entry = openat(path.Folder, path.Name, flags | O_NOFOLLOW);
  throughLink = entry == -1 && errno == ELOOP;
  return throughLink ? openat(path.Folder, path.Name, flags) : entry;
}

// An open that asks for no access neither reads nor waits, and breaks no
// lease; it follows a link, as Windows does.
int OpenForNoAccess(const TFolderPath &path, int kind) {
  return openat(path.Folder, path.Name, O_PATH | O_CLOEXEC | kind);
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

struct TSystemError {
  int Linux;
  DWORD Windows;
};

// What Windows, as Wine gives it, answers where Linux answers so. Where Wine
// gives one code for answers that the utility must tell apart, the code of
// what the answer means on Windows stands in.
constexpr TSystemError SystemErrors[] = {
    // A lease refuses the open as a handle that shares too little does.
    {EWOULDBLOCK, ERROR_SHARING_VIOLATION},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EBADF, ERROR_INVALID_HANDLE},
    {EIO, ERROR_NOT_READY},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_NOT_ENOUGH_QUOTA}, // Wine: ERROR_GEN_FAILURE
    // The file system offers no flush (EOPNOTSUPP is ENOTSUP on Linux).
    {EINVAL, ERROR_INVALID_PARAMETER},
    {ENOTSUP, ERROR_NOT_SUPPORTED},
    // A flush refused with EROFS comes from a file system shut down after an
    // error, which may have dropped the data.
    {EROFS, ERROR_ACCESS_DENIED},
    {ENOSYS, ERROR_GEN_FAILURE},
};

// Keeps why the last call failed, for GetLastError.
void Fail(int systemError) {
  LastError = ERROR_UNIDENTIFIED_ERROR;
  for (const TSystemError &error : SystemErrors)
    if (error.Linux == systemError)
      LastError = error.Windows;
}

// Both names are the same file, and neither is a link to it.
bool AreOneFile(const TFolderPath &first, const TFolderPath &second) {
  struct stat one {};
  struct stat other {};
  return fstatat(first.Folder, first.Name, &one, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstatat(second.Folder, second.Name, &other, AT_SYMLINK_NOFOLLOW) == 0 && one.st_dev == other.st_dev &&
         one.st_ino == other.st_ino;
}

// Nothing bears the name, not even a link that leads nowhere.
bool NothingAt(const TFolderPath &path) {
  struct stat entry {};
  return fstatat(path.Folder, path.Name, &entry, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

// Where the file system offers no hard links (FAT and exFAT through FUSE,
// the shared folders of virtual machines), only the plain rename is left,
// and it replaces whatever bears the name `to`. The caller freed that name a
// moment before, so the rename is made only while nothing is there.
bool RenameOntoFreeName(const TFolderPath &from, const TFolderPath &to) {
  return NothingAt(to) && renameat(from.Folder, from.Name, to.Folder, to.Name) == 0;
}

bool OffersNoHardLinks(int linkError) { return linkError == EPERM || linkError == ENOTSUP || linkError == ENOSYS; }

// `to` is now a second name of the file. A removal can be done and still be
// reported failed (over NFS, the answer to a retransmitted request): once
// `from` is gone, `to` is the file's only name and the move is done, so `to`
// is taken back only while both names are still one file.
bool DropFirstName(const TFolderPath &from, const TFolderPath &to) {
  if (unlinkat(from.Folder, from.Name, 0) == 0 || NothingAt(from))
    return true;
  if (AreOneFile(from, to))
    unlinkat(to.Folder, to.Name, 0);
  return false;
}

// Where a file system cannot rename without replacing, a second name is
// linked first (which fails when `to` is taken) and the first one dropped.
// A link can be made and still be reported failed (over NFS, the answer to a
// retransmitted request), so a failure counts only if `to` is another file.
bool LinkThenUnlink(const TFolderPath &from, const TFolderPath &to) {
  if (linkat(from.Folder, from.Name, to.Folder, to.Name, 0) != 0) {
    const int linkError = errno;
    if (!AreOneFile(from, to))
      return OffersNoHardLinks(linkError) && RenameOntoFreeName(from, to);
  }
  return DropFirstName(from, to);
}

enum class TReadLease {
  Kept,
  Refused,     // a process holds the file open for writing
  Unavailable, // not the file's owner, or a file system without leases
};

// The kernel grants a read lease only while nobody holds the file open for
// writing, and breaks it at the next write open or truncation, which then
// waits until this process lets go. Its break signal is one that is ignored
// by default, so that a writer never ends the utility.
TReadLease TakeReadLease(int file) {
  if (fcntl(file, F_SETSIG, SIGURG) == 0 && fcntl(file, F_SETLEASE, F_RDLCK) == 0)
    return TReadLease::Kept;
  return errno == EAGAIN ? TReadLease::Refused : TReadLease::Unavailable;
}

bool NamesFile(const TFolderPath &path, int file) {
  struct stat named {};
  struct stat held {};
  return fstatat(path.Folder, path.Name, &named, 0) == 0 && fstat(file, &held) == 0 && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
}

// The open file under the name `to` as well, through its descriptor, as long
// as it still has a name somewhere.
bool LinkOpenFile(int file, const TFolderPath &to) {
  const std::string self = "/proc/self/fd/" + std::to_string(file);
  return linkat(AT_FDCWD, self.c_str(), to.Folder, to.Name, AT_SYMLINK_FOLLOW) == 0;
}

// A copy of the open file, flushed, under the name `to`: the file itself has
// no name left to link to, once another file has been renamed over its last
// one.
bool LinkCopyOfOpenFile(int file, const TFolderPath &to) {
  struct stat held {};
  if (fstat(file, &held) != 0)
    return false;
  const int copy = openat(to.Folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, held.st_mode & 0777);
  if (copy == -1)
    return false;
  off_t offset = 0;
  while (offset < held.st_size && sendfile(copy, file, &offset, static_cast<std::size_t>(held.st_size - offset)) > 0) {
  }
  const bool linked = offset == held.st_size && fchmod(copy, held.st_mode & 07777 & ~(S_ISUID | S_ISGID)) == 0 &&
                      fsync(copy) == 0 && LinkOpenFile(copy, to);
  close(copy);
  return linked;
}

// `to` took the file that bore the name `from` at the rename, not the held
// one: another process put its own there in between. The held file takes its
// place in one step, under a second name first, and the other goes back to
// `from`, or, where that name is taken again, goes.
bool PutHeldFileInPlace(int held, const TFolderPath &from, const TFolderPath &to) {
  const std::string spare = std::string(to.Name) + ".held";
  const TFolderPath aside{to.Folder, spare.c_str()};
  unlinkat(aside.Folder, aside.Name, 0);
  const bool linked = LinkOpenFile(held, aside) || (errno == ENOENT && LinkCopyOfOpenFile(held, aside));
  if (!linked || renameat2(aside.Folder, aside.Name, to.Folder, to.Name, RENAME_EXCHANGE) != 0) {
    unlinkat(aside.Folder, aside.Name, 0);
    renameat2(to.Folder, to.Name, from.Folder, from.Name, RENAME_NOREPLACE);
    return false;
  }
  if (renameat2(aside.Folder, aside.Name, from.Folder, from.Name, RENAME_NOREPLACE) != 0)
    unlinkat(aside.Folder, aside.Name, 0);
  return true;
}

// Linux refuses to rename or remove an immutable or append-only file, as
// Windows refuses DELETE access to a file that may not be deleted. The
// attributes are read from the open file, even one opened without access.
bool MayNotBeDeleted(int file) {
  struct statx attributes {};
  constexpr std::uint64_t Undeletable = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
  return statx(file, "", AT_EMPTY_PATH, 0, &attributes) == 0 && (attributes.stx_attributes & Undeletable) != 0;
}

// A process holds the open file open for writing: it cannot have a read
// lease then. Where none may be asked for, nothing is known.
bool LeaseShowsAWriter(int reader) {
  const TReadLease lease = TakeReadLease(reader);
  if (lease == TReadLease::Kept)
    fcntl(reader, F_SETLEASE, F_UNLCK);
  return lease == TReadLease::Refused;
}

// A descriptor opened without access to the data can hold no lease (EBADF):
// the lease is asked for through one that reads the very file it holds,
// which the utility may read or not. It never waits for another's lease.
bool OpenForWriting(int file) {
  char held[32];
  std::snprintf(held, sizeof held, "/proc/self/fd/%d", file);
  const int reader = open(held, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (reader < 0)
    return false;
  const bool writer = LeaseShowsAWriter(reader);
  close(reader);
  return writer;
}

} // namespace

int DescriptorOf(HANDLE handle) { return static_cast<TFileHandle *>(handle)->Descriptor; }

bool FileExists(const std::string &FileName) {
  const TFolderPath path = InStartFolder(FileName.c_str());
  struct stat file {};
  return fstatat(path.Folder, path.Name, &file, 0) == 0 && S_ISREG(file.st_mode);
}

BOOL DeleteFileA(const char *FileName) {
  const TFolderPath path = InStartFolder(FileName);
  struct stat entry {};
  if (fstatat(path.Folder, path.Name, &entry, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(entry.st_mode))
    return FALSE;
  if (!S_ISREG(entry.st_mode))
    return unlinkat(path.Folder, path.Name, 0) == 0 ? TRUE : FALSE;
  // The probe is held until the file is gone, so that the look and the
  // removal are one step for any process that would start the file.
  const TRunningImageProbe probe(path, entry);
  return !probe.Running() && probe.StillNamedBy(path) && unlinkat(path.Folder, path.Name, 0) == 0 ? TRUE : FALSE;
}

BOOL MoveFileA(const char *ExistingFileName, const char *NewFileName) {
  const TFolderPath from = InStartFolder(ExistingFileName);
  const TFolderPath to = InStartFolder(NewFileName);
  if (renameat2(from.Folder, from.Name, to.Folder, to.Name, RENAME_NOREPLACE) == 0)
    return TRUE;
  if (errno == EINVAL || errno == ENOSYS)
    return LinkThenUnlink(from, to) ? TRUE : FALSE;
  return FALSE;
}

HANDLE CreateFileA(const char *FileName, DWORD DesiredAccess, DWORD ShareMode, void *, DWORD, DWORD FlagsAndAttributes,
                   HANDLE) {
  const bool folder = (FlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) != 0;
  bool throughLink = false;
  const TFolderPath path = InStartFolder(FileName);
  // Asked for no access to its data, or for its removal alone, the file is
  // opened as Windows opens it, without its data: no permission to read it
  // is needed.
  const int file = (DesiredAccess & ~DWORD{DELETE}) == 0 ? OpenForNoAccess(path, folder ? O_DIRECTORY : 0)
                                                         : OpenExisting(path, folder ? O_DIRECTORY : 0, throughLink);
  if (file == -1) {
    Fail(errno);
    return INVALID_HANDLE_VALUE;
  }
  struct stat entry {};
  const bool usable = fstat(file, &entry) == 0 && (folder ? S_ISDIR(entry.st_mode) : S_ISREG(entry.st_mode)) &&
                      ((DesiredAccess & GENERIC_EXECUTE) == 0 || MadeStartable(file, entry.st_mode, throughLink)) &&
                      ((DesiredAccess & DELETE) == 0 || !MayNotBeDeleted(file));
  if (!usable) {
    close(file);
    Fail(EACCES);
    return INVALID_HANDLE_VALUE;
  }
  // A handle that shares no writing refuses a file open for writing; one
  // that reads keeps its lease, so that a later writer is seen too.
  const bool sharesNoWriting = !folder && (ShareMode & FILE_SHARE_WRITE) == 0;
  const bool reads = (DesiredAccess & ~DWORD{DELETE}) != 0;
  const TReadLease lease = sharesNoWriting && reads ? TakeReadLease(file) : TReadLease::Unavailable;
  if (lease == TReadLease::Refused || (sharesNoWriting && !reads && OpenForWriting(file))) {
    close(file);
    Fail(EWOULDBLOCK);
    return INVALID_HANDLE_VALUE;
  }
  return HandleOf(file, FileName, lease == TReadLease::Kept);
}

bool HeldFileUnchanged(HANDLE file) {
  const auto *held = static_cast<const TFileHandle *>(file);
  return !held->Leased || fcntl(held->Descriptor, F_GETLEASE) == F_RDLCK;
}

BOOL RenameHeldFile(HANDLE file, const char *from, const char *to) {
  if (!MoveFileA(from, to))
    return FALSE;
  const TFolderPath source = InStartFolder(from);
  const TFolderPath target = InStartFolder(to);
  const int held = DescriptorOf(file);
  return NamesFile(target, held) || PutHeldFileInPlace(held, source, target) ? TRUE : FALSE;
}

BOOL MoveFileExA(const char *ExistingFileName, const char *NewFileName, DWORD Flags) {
  if ((Flags & MOVEFILE_REPLACE_EXISTING) == 0)
    return MoveFileA(ExistingFileName, NewFileName);
  const TFolderPath from = InStartFolder(ExistingFileName);
  const TFolderPath to = InStartFolder(NewFileName);
  return renameat(from.Folder, from.Name, to.Folder, to.Name) == 0 ? TRUE : FALSE;
}

BOOL FlushFileBuffers(HANDLE File) {
  if (fsync(DescriptorOf(File)) == 0)
    return TRUE;
  Fail(errno);
  return FALSE;
}

BOOL CloseHandle(HANDLE Object) {
  const int closed = close(DescriptorOf(Object));
  delete static_cast<TFileHandle *>(Object);
  return closed == 0 ? TRUE : FALSE;
}

DWORD GetFileType(HANDLE) { return FILE_TYPE_DISK; }

BOOL GetFileInformationByHandle(HANDLE File, BY_HANDLE_FILE_INFORMATION *FileInformation) {
  struct stat entry {};
  if (fstat(DescriptorOf(File), &entry) != 0) {
    Fail(errno);
    return FALSE;
  }
  // Device numbers fit 32 bits but for the highest majors and minors, which
  // are folded in rather than dropped.
  const auto device = static_cast<std::uint64_t>(entry.st_dev);
  const auto inode = static_cast<std::uint64_t>(entry.st_ino);
  FileInformation->dwVolumeSerialNumber = static_cast<DWORD>(device ^ (device >> 32));
  FileInformation->nFileIndexHigh = static_cast<DWORD>(inode >> 32);
  FileInformation->nFileIndexLow = static_cast<DWORD>(inode);
  return TRUE;
}

BOOL SetFileInformationByHandle(HANDLE File, FILE_INFO_BY_HANDLE_CLASS FileInformationClass, void *FileInformation,
                                DWORD BufferSize) {
  const auto *disposition = static_cast<const FILE_DISPOSITION_INFO_EX *>(FileInformation);
  if (FileInformationClass != FileDispositionInfoEx || BufferSize < sizeof *disposition ||
      (disposition->Flags & FILE_DISPOSITION_FLAG_DELETE) == 0) {
    LastError = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  if (DeleteFileA(static_cast<TFileHandle *>(File)->Name))
    return TRUE;
  LastError = ERROR_ACCESS_DENIED;
  return FALSE;
}

DWORD GetLastError() { return LastError; }

void SetLastError(DWORD ErrorCode) { LastError = ErrorCode; }

DWORD GetFileAttributesA(const char *FileName) {
  const TFolderPath path = InStartFolder(FileName);
  struct stat entry {};
  if (fstatat(path.Folder, path.Name, &entry, 0) != 0) {
    Fail(errno);
    return INVALID_FILE_ATTRIBUTES;
  }
  const DWORD kind = S_ISDIR(entry.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
  const DWORD readOnly = (entry.st_mode & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : 0;
  // A file with no other attribute is a normal one.
  const DWORD attributes = kind | readOnly;
  return attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
}

BOOL SetFileAttributesA(const char *FileName, DWORD FileAttributes) {
  const TFolderPath path = InStartFolder(FileName);
  struct stat entry {};
  if (fstatat(path.Folder, path.Name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    Fail(errno);
    return FALSE;
  }
  const mode_t permissions = entry.st_mode & 07777;
  const mode_t writable = (permissions & 0222) == 0 ? permissions | S_IWUSR : permissions;
  const mode_t mode = (FileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? permissions & ~0222 : writable;
  if (fchmodat(path.Folder, path.Name, mode, AT_SYMLINK_NOFOLLOW) != 0) {
    Fail(errno);
    return FALSE;
  }
  return TRUE;
}
