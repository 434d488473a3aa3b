#include "running_image.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

// The utility's own ELF header, as the linker places it at the start of the
// image.
extern "C" const ElfW(Ehdr) __ehdr_start;

namespace {

// How a write open of a file went: refused because a process executes the
// file, opened, or refused for a reason that tells nothing about that: no
// permission, a read-only file system, or a lease that someone holds. The
// kernel checks for a running image before it looks at leases, but that order
// is no promise of its, so a lease leaves the question open.
enum class TWriteOpen { Busy, Opened, Undecided };

// The write open changes neither the content, nor the size, nor a time of
// the file, and follows no link, but others notice it: it breaks a lease
// that a process holds on the file (the holder is told by its signal, and
// loses the lease once the break time is up, even though nothing is ever
// written); inotify and fanotify watchers see the file opened and, when the
// descriptor goes, closed for writing; and while it is held, a start of the
// file fails with ETXTBSY, which is what the removal wants. It never waits:
// a lease refuses the open (EWOULDBLOCK) at once instead of holding the
// attempt until the lease is given up, and the processes in sight answer
// straight away.
constexpr int WriteProbe = O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

TWriteOpen OutcomeOf(int writer) {
  if (writer >= 0)
    return TWriteOpen::Opened;
  return errno == ETXTBSY ? TWriteOpen::Busy : TWriteOpen::Undecided;
}

TWriteOpen TryWriteOpen(const char *path) {
  const int writer = open(path, WriteProbe);
  const TWriteOpen outcome = OutcomeOf(writer);
  if (writer >= 0)
    close(writer);
  return outcome;
}

bool AreOneFile(const struct stat &one, const struct stat &other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The name under which /proc reopens one of the utility's descriptors.
struct TDescriptorPath {
  char Text[32];
  explicit TDescriptorPath(int descriptor) { std::snprintf(Text, sizeof Text, "/proc/self/fd/%d", descriptor); }
};

// An image that the kernel loads but that can do nothing: its one segment
// may not be executed, and its entry point lies in that segment, so its
// first instruction would fault. It is made for the machine the utility runs
// on, from the utility's own header.
struct TWitnessImage {
  ElfW(Ehdr) Header;
  ElfW(Phdr) Segment;
};

TWitnessImage WitnessImage() {
  constexpr ElfW(Addr) Base = 0x10000000;
  TWitnessImage image{};
  ElfW(Ehdr) &header = image.Header;
  std::memcpy(header.e_ident, __ehdr_start.e_ident, EI_NIDENT);
  header.e_type = ET_EXEC;
  header.e_machine = __ehdr_start.e_machine;
  header.e_version = EV_CURRENT;
  header.e_flags = __ehdr_start.e_flags;
  header.e_entry = Base;
  header.e_phoff = offsetof(TWitnessImage, Segment);
  header.e_ehsize = sizeof(ElfW(Ehdr));
  header.e_phentsize = sizeof(ElfW(Phdr));
  header.e_phnum = 1;
  ElfW(Phdr) &segment = image.Segment;
  segment.p_type = PT_LOAD;
  segment.p_flags = PF_R;
  segment.p_vaddr = Base;
  segment.p_paddr = Base;
  segment.p_filesz = sizeof image;
  segment.p_memsz = sizeof image;
  segment.p_align = 0x10000;
  return image;
}

// Where the kernel only lets memory files be executed that ask for it
// (MFD_EXEC, Linux 6.3); older kernels refuse the flag as unknown.
constexpr unsigned MemoryFileExecutable = 0x10U;

// The witness image in a memory file, open for reading only: a file that the
// utility may write whoever installed it. -1 where none can be made.
int OpenWitness() {
  int file = memfd_create("running image witness", MFD_CLOEXEC | MemoryFileExecutable);
  if (file < 0 && errno == EINVAL)
    file = memfd_create("running image witness", MFD_CLOEXEC);
  if (file < 0)
    return -1;
  const TWitnessImage image = WitnessImage();
  int reader = -1;
  // No writer may be left when it is executed.
  if (write(file, &image, sizeof image) == static_cast<ssize_t>(sizeof image))
    reader = open(TDescriptorPath(file).Text, O_RDONLY | O_CLOEXEC);
  close(file);
  return reader;
}

// A child that executes the witness as a traced process, which the kernel
// stops before the image's first instruction; it dies with the utility.
pid_t StartStoppedWitness(int image) {
  const pid_t child = fork();
  if (child == 0) {
    char *const nothing[] = {nullptr};
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0)
      syscall(SYS_execveat, image, "", nothing, nothing, AT_EMPTY_PATH);
    _exit(127);
  }
  return child;
}

// True once `child` has stopped; false when it ended (and has been reaped)
// or cannot be waited for.
bool HasStopped(pid_t child) {
  int status = 0;
  pid_t waited = -1;
  do
    waited = waitpid(child, &status, 0);
  while (waited == -1 && errno == EINTR);
  return waited == child && WIFSTOPPED(status);
}

// Asks about an image that runs for certain: the witness, executed by a
// child that is stopped before it does anything. A kernel that refuses to
// open it for writing keeps the rule. Where no witness can be run (no
// memory file may be executed, tracing is not allowed, or the utility is
// traced itself), the rule counts as not kept.
bool WitnessIsRefused() {
  const int image = OpenWitness();
  if (image < 0)
    return false;
  bool refused = false;
  const pid_t witness = StartStoppedWitness(image);
  if (witness > 0 && HasStopped(witness)) {
    refused = TryWriteOpen(TDescriptorPath(image).Text) == TWriteOpen::Busy;
    kill(witness, SIGKILL);
    waitpid(witness, nullptr, 0);
  }
  close(image);
  return refused;
}

// Linux refuses to open a running image for writing, but not every release
// has kept that rule (it was dropped for a while in 2024), and a write open
// that succeeds proves nothing where it is not kept. The utility is itself a
// running image, so a write open of its own image answers at once: refused
// as busy, the rule holds; opened, it does not. Where the utility may not
// write its own image (installed by another user, or on a read-only file
// system), the witness answers. It is asked once, the first time an open has
// to be trusted, and the answer holds for the run.
bool AskWhetherKernelRefuses() {
  switch (TryWriteOpen("/proc/self/exe")) {
  case TWriteOpen::Busy:
    return true;
  case TWriteOpen::Opened:
    return false;
  case TWriteOpen::Undecided:
    break;
  }
  return WitnessIsRefused();
}

bool KernelRefusesToWriteRunningImages() {
  static const bool refuses = AskWhetherKernelRefuses();
  return refuses;
}

// The utility's user owns the file and may not write it, and it has no
// set-id bit: changing the mode of a set-group-id file of a group the user
// is not in would drop the bit.
bool MayLendOwnersWrite(const struct stat &file) {
  return file.st_uid == geteuid() && (file.st_mode & (S_IWUSR | S_ISUID | S_ISGID)) == 0;
}

// A file that its owner may not write: the owner may give himself the
// permission, so the write bit is lent for the moment of the open and the
// mode put back at once, both through a descriptor of the file found, never
// through its path. The descriptor that the open gives keeps its access when
// the mode is back. The file's status-change time moves, and watchers see
// its attributes change twice. -1 with EACCES where the write bit cannot be
// lent.
int OpenLendingOwnersWrite(const TFolderPath &path, const struct stat &entry) {
  int writer = -1;
  int error = EACCES;
  const int reader = MayLendOwnersWrite(entry)
                         ? openat(path.Folder, path.Name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW)
                         : -1;
  struct stat file {};
  if (reader >= 0 && fstat(reader, &file) == 0 && AreOneFile(file, entry) && MayLendOwnersWrite(file) &&
      fchmod(reader, (file.st_mode & 07777) | S_IWUSR) == 0) {
    writer = openat(path.Folder, path.Name, WriteProbe | O_NOFOLLOW);
    error = errno;
    fchmod(reader, file.st_mode & 07777);
  }
  if (reader >= 0)
    close(reader);
  errno = error;
  return writer;
}

int OpenForWriting(const TFolderPath &path, const struct stat &entry) {
  const int writer = openat(path.Folder, path.Name, WriteProbe | O_NOFOLLOW);
  if (writer < 0 && errno == EACCES)
    return OpenLendingOwnersWrite(path, entry);
  return writer;
}

bool IsProcessId(const char *name) {
  for (const char *c = name; *c != '\0'; ++c)
    if (!std::isdigit(static_cast<unsigned char>(*c)))
      return false;
  return *name != '\0';
}

// The name under which /proc shows the entry `name` of a process.
struct TProcessEntryPath {
  // "cmdline" is the longest name asked for.
  char Text[sizeof "/proc/" + sizeof dirent::d_name + sizeof "/cmdline"];
  TProcessEntryPath(const char *process, const char *name) {
    std::snprintf(Text, sizeof Text, "/proc/%s/%s", process, name);
  }
};

// What the utility sees of the image that a process executes.
enum class TSeenImage { Ours, Another, Hidden };

// The kernel shows the image of a process only to those who may trace it.
// A process that shows none (one that is ending, or has ended meanwhile)
// executes nothing.
TSeenImage ImageOf(const char *process, const struct stat &file) {
  struct stat image {};
  if (stat(TProcessEntryPath(process, "exe").Text, &image) == 0)
    return AreOneFile(image, file) ? TSeenImage::Ours : TSeenImage::Another;
  return errno == EACCES || errno == EPERM ? TSeenImage::Hidden : TSeenImage::Another;
}

// Reads what fits of the entry `name` of a process, ended by a NUL; the
// number of bytes read, -1 where it cannot be read.
ssize_t ReadProcessEntry(const char *process, const char *name, char *text, std::size_t size) {
  const int entry = open(TProcessEntryPath(process, name).Text, O_RDONLY | O_CLOEXEC);
  if (entry < 0)
    return -1;
  std::size_t filled = 0;
  ssize_t got = 0;
  while (filled < size - 1 && (got = read(entry, text + filled, size - 1 - filled)) > 0)
    filled += static_cast<std::size_t>(got);
  close(entry);
  text[filled] = '\0';
  return got < 0 ? -1 : static_cast<ssize_t>(filled);
}

// Whether the first of a process's arguments is an absolute path of a file
// that the utility may look up, and which file. An argument longer than any
// path is not taken: cut short, it would name another file.
bool NamesAFile(const char *first, std::size_t room, struct stat &named) {
  return std::strlen(first) < room - 1 && first[0] == '/' && stat(first, &named) == 0;
}

// The kernel names a process after the base name of the path it executed,
// cut to the TASK_COMM_LEN - 1 bytes that the name holds.
constexpr std::size_t ProcessNameLength = 15;

bool IsNamed(const char *process, std::string_view baseName) {
  char name[ProcessNameLength + 2];
  const ssize_t length = ReadProcessEntry(process, "comm", name, sizeof name);
  if (length <= 0)
    return false;
  std::string_view read(name, static_cast<std::size_t>(length));
  if (read.back() == '\n')
    read.remove_suffix(1);
  return read == baseName.substr(0, ProcessNameLength);
}

// No interface of the kernel tells a user whether another user's process
// executes a file, so such a process is judged by what every user may read
// of it: the path it was started by, which names the file even through a
// link, and else its name. Both are the process's own to change, and the
// judgement errs towards waiting: a process wrongly taken for the old
// version costs notice 2 with the old version kept, one overlooked loses
// the running application. A process that shows no argument at all has no
// memory, and so executes nothing: a kernel thread, or a process that has
// ended and waits for its parent to learn so (since Linux 5.18, a program
// started without arguments is given an empty first one).
bool SeemsToExecute(const char *process, const struct stat &file, std::string_view baseName) {
  char first[PATH_MAX + 1];
  const ssize_t length = ReadProcessEntry(process, "cmdline", first, sizeof first);
  if (length == 0)
    return false;
  struct stat started {};
  if (length > 0 && NamesAFile(first, sizeof first, started))
    return AreOneFile(started, file);
  return IsNamed(process, baseName);
}

// /proc shows a mapping's device as the file system's, which can differ from
// the one stat gives (a btrfs subvolume); the mapping's path then tells.
bool IsMappingOf(unsigned long long inode, dev_t device, const char *path, const struct stat &file) {
  if (inode != file.st_ino)
    return false;
  if (device == file.st_dev)
    return true;
  struct stat mapped {};
  return path[0] == '/' && stat(path, &mapped) == 0 && AreOneFile(mapped, file);
}

// The kernel's answer to one question about a process's mappings (Linux
// 6.11), as <linux/fs.h> lays it out; older headers do not have it.
struct TMappingQuery {
  std::uint64_t Size;
  std::uint64_t Flags;
  std::uint64_t Address;
  std::uint64_t Start;
  std::uint64_t End;
  std::uint64_t Permissions;
  std::uint64_t PageSize;
  std::uint64_t Offset;
  std::uint64_t Inode;
  std::uint32_t DeviceMajor;
  std::uint32_t DeviceMinor;
  std::uint32_t NameSize;
  std::uint32_t BuildIdSize;
  std::uint64_t NameAddress;
  std::uint64_t BuildIdAddress;
};

constexpr unsigned long MappingQuery = _IOWR('f', 17, TMappingQuery);
// The first executable mapping of a file at or after the address asked about.
constexpr std::uint64_t NextExecutableFileMapping = 0x04 | 0x10 | 0x20;

enum class TAnswer { Yes, No, NotAsked };

// Asks the kernel for the process's executable mappings of files alone, one
// at a time, instead of having it write out every mapping as text. NotAsked
// where the kernel has no such question.
TAnswer QueriedMapsExecutable(int maps, const struct stat &file) {
  char path[PATH_MAX];
  TMappingQuery query{};
  query.Size = sizeof query;
  for (;;) {
    query.Flags = NextExecutableFileMapping;
    query.NameSize = sizeof path;
    query.NameAddress = reinterpret_cast<std::uintptr_t>(path);
    query.BuildIdSize = 0;
    if (ioctl(maps, MappingQuery, &query) != 0)
      return errno == ENOTTY || errno == EINVAL ? TAnswer::NotAsked : TAnswer::No;
    if (query.NameSize == 0)
      path[0] = '\0';
    if (IsMappingOf(query.Inode, makedev(query.DeviceMajor, query.DeviceMinor), path, file))
      return TAnswer::Yes;
    query.Address = query.End;
  }
}

// One line of /proc/PID/maps: "start-end perms offset major:minor inode
// path". Only executable mappings of the file's inode are read further.
bool LineMapsExecutable(const char *line, const struct stat &file) {
  const char *permissions = std::strchr(line, ' ');
  if (permissions == nullptr || std::memchr(permissions, '\0', 6) != nullptr || permissions[3] != 'x')
    return false;
  char *field = nullptr;
  std::strtoull(permissions + 6, &field, 16); // the offset
  const unsigned long major = std::strtoul(field, &field, 16);
  if (*field != ':')
    return false;
  const unsigned long minor = std::strtoul(field + 1, &field, 16);
  const unsigned long long inode = std::strtoull(field, &field, 10);
  while (*field == ' ')
    ++field;
  return IsMappingOf(inode, makedev(major, minor), field, file);
}

// Large reads: the kernel writes out as many whole lines as fit each time.
bool TextMapsExecutable(int maps, const struct stat &file) {
  static char text[64 * 1024];
  std::size_t kept = 0;
  ssize_t got = 0;
  while ((got = read(maps, text + kept, sizeof text - 1 - kept)) > 0) {
    const std::size_t filled = kept + static_cast<std::size_t>(got);
    text[filled] = '\0';
    char *line = text;
    for (char *end = nullptr; (end = std::strchr(line, '\n')) != nullptr; line = end + 1) {
      *end = '\0';
      if (LineMapsExecutable(line, file))
        return true;
    }
    // A line longer than the buffer holds no path that stat could look up.
    kept = static_cast<std::size_t>(text + filled - line);
    if (kept == sizeof text - 1)
      kept = 0;
    std::memmove(text, line, kept);
  }
  return false;
}

bool MapsExecutable(const char *process, const struct stat &file) {
  // Asked once whether the kernel answers the question; the answer holds
  // for the run.
  static bool kernelAnswers = true;
  const int maps = open(TProcessEntryPath(process, "maps").Text, O_RDONLY | O_CLOEXEC);
  if (maps < 0)
    return false;
  TAnswer answer = kernelAnswers ? QueriedMapsExecutable(maps, file) : TAnswer::NotAsked;
  if (answer == TAnswer::NotAsked) {
    kernelAnswers = false;
    answer = TextMapsExecutable(maps, file) ? TAnswer::Yes : TAnswer::No;
  }
  close(maps);
  return answer == TAnswer::Yes;
}

bool Executes(const char *process, const struct stat &file, std::string_view baseName) {
  switch (ImageOf(process, file)) {
  case TSeenImage::Ours:
    return true;
  case TSeenImage::Another:
    return MapsExecutable(process, file);
  case TSeenImage::Hidden:
    return SeemsToExecute(process, file, baseName);
  }
  return true;
}

// The process found by the last look: while it keeps the file, every later
// attempt looks at it alone instead of at every process on the machine. A
// process that has taken its number since is asked the same question, so it
// counts only where it holds the file too.
char FoundProcess[sizeof dirent::d_name] = {};

bool FoundProcessStill(auto test) { return FoundProcess[0] != '\0' && test(FoundProcess); }

// Only the processes of this PID namespace are in sight.
template <class TTest> bool AnyProcessInSight(TTest test) {
  if (FoundProcessStill(test))
    return true;
  FoundProcess[0] = '\0';
  DIR *processes = opendir("/proc");
  if (processes == nullptr)
    return false;
  bool found = false;
  while (const dirent *entry = readdir(processes)) {
    if (IsProcessId(entry->d_name) && test(entry->d_name)) {
      std::snprintf(FoundProcess, sizeof FoundProcess, "%s", entry->d_name);
      found = true;
      break;
    }
  }
  closedir(processes);
  return found;
}

// Those that this user may inspect tell what they execute, the others are
// judged.
bool ProcessInSightExecutes(const struct stat &file, std::string_view baseName) {
  return AnyProcessInSight([&](const char *process) { return Executes(process, file, baseName); });
}

// A process that maps the file executable (started through the loader, which
// maps the program without the kernel's exec) is seen by those who may
// inspect it.
bool ProcessInSightMapsExecutable(const struct stat &file) {
  return AnyProcessInSight([&](const char *process) { return MapsExecutable(process, file); });
}

// Whether another open of the file, or a mapping of it, may exist: a write
// lease is granted only on a file that no other descriptor or mapping
// holds, and given back at once. Its break signal, should another open
// come meanwhile, is one that is ignored by default. A file system without
// leases, or a file this user may not take one on, may be held.
bool OthersMayHoldFile(int writer) {
  if (fcntl(writer, F_SETSIG, SIGURG) != 0 || fcntl(writer, F_SETLEASE, F_WRLCK) != 0)
    return true;
  fcntl(writer, F_SETLEASE, F_UNLCK);
  return false;
}

// On overlayfs the lease is taken on the overlay's file, while a mapping
// holds the file of the layer beneath, so the lease is granted on a file
// that a process maps.
bool LeaseMissesMappings(int file) {
  struct statfs system {};
  return fstatfs(file, &system) != 0 || system.f_type == OVERLAYFS_SUPER_MAGIC;
}

std::string_view BaseName(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

} // namespace

// The kernel knows of every process that executes the file, whoever runs it
// and in whatever PID namespace, and tells through a write open. Where that
// open is refused for another reason, or the kernel cannot be trusted to
// refuse it, the processes in sight are asked instead.
TRunningImageProbe::TRunningImageProbe(const TFolderPath &path, const struct stat &entry) : FFile(entry) {
  FWriter = OpenForWriting(path, entry);
  switch (OutcomeOf(FWriter)) {
  case TWriteOpen::Busy:
    FRunning = true;
    return;
  case TWriteOpen::Undecided:
    FRunning = ProcessInSightExecutes(FFile, BaseName(path.Name));
    return;
  case TWriteOpen::Opened:
    break;
  }
  // The open may have found another file than the look before it did: the
  // one held is the one asked about. The kernel's refusal covers its own
  // exec alone; a program that the loader maps is looked for only where
  // another holder of the file may exist, or the lease cannot tell, so that
  // an attempt costs no more than before where none does.
  if (fstat(FWriter, &FFile) != 0)
    FRunning = true;
  else if (!KernelRefusesToWriteRunningImages())
    FRunning = ProcessInSightExecutes(FFile, BaseName(path.Name));
  else
    FRunning = (OthersMayHoldFile(FWriter) || LeaseMissesMappings(FWriter)) && ProcessInSightMapsExecutable(FFile);
}

TRunningImageProbe::~TRunningImageProbe() {
  if (FWriter >= 0)
    close(FWriter);
}

bool TRunningImageProbe::StillNamedBy(const TFolderPath &path) const {
  struct stat named {};
  return fstatat(path.Folder, path.Name, &named, AT_SYMLINK_NOFOLLOW) == 0 && AreOneFile(named, FFile);
}
