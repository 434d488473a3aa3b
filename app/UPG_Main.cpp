#include "UPG_Main.h"

#include <windows.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "ShowNotice.h"
#include "application.h"
#include "files.h"
#include "folder_lock.h"
#include "paths.h"
#include "process.h"
#include "program_check.h"

TForm1 *Form1 = nullptr;
std::uint32_t UPG_Countdown = 0;

namespace {

const char ApplicationFileName[] = "Varnica.exe";
const char NoticeCaption[] = "Software Update";
constexpr UINT NoticeStyle = MB_ICONWARNING | MB_OK;

constexpr int AttemptsPerOperation = 20;
// Counted in whole ticks: a pause of any other length would last as long as
// the next whole number of ticks.
constexpr std::uint32_t TicksPerPause = 3;
constexpr std::uint32_t PauseMilliseconds = TicksPerPause * TickMilliseconds;

// Held whole, however long: a path cut short would name a file elsewhere.
std::string ProgramPath;
std::string NewVersionPath;

const char NewVersionMissing[] = "The Varnica upgrade program '%s' does not exist !!!";
const char OldVersionNotDeleted[] = "Could not delete old version of Varnica program '%s' !!!";
const char NewVersionNotRenamed[] = "Could not rename new version of Varnica program '%s' !!!";

struct TStartFailure {
  int ErrorNumber;
  const char *Template;
};

// Tested in this order; the last template takes the error number too.
constexpr TStartFailure StartFailures[] = {
    {Rtl::ErrArgTooBig, "Could not execute Upgrade Installation Utility program '%s' - Arg List Too Long!!!"},
    {Rtl::ErrInvalid, "Could not execute Upgrade Installation Utility program '%s' - Invalid Argument!!!"},
    {Rtl::ErrNoEntry, "Could not execute Upgrade Installation Utility program '%s' - Path or File Name Not Found!!!"},
    {Rtl::ErrExecFormat, "Could not execute Upgrade Installation Utility program '%s' - Exec Format Error!!!"},
    {Rtl::ErrNoMemory, "Could not execute Upgrade Installation Utility program '%s' - Not Enough Memory!!!"},
};
const char UnknownStartFailure[] =
    "Could not execute Upgrade Installation Utility program '%s' - Unknown Error [%d]!!!";

// The notice text, as long as it needs to be; the path is an argument,
// never part of the format.
std::string FormatNotice(const char *noticeTemplate, ...) {
  va_list arguments;
  va_start(arguments, noticeTemplate);
  va_list measuring;
  va_copy(measuring, arguments);
  const int length = std::vsnprintf(nullptr, 0, noticeTemplate, measuring);
  va_end(measuring);
  std::vector<char> text(static_cast<std::size_t>(length > 0 ? length : 0) + 1);
  std::vsnprintf(text.data(), text.size(), noticeTemplate, arguments);
  va_end(arguments);
  return text.data();
}

void EndExchange();

// The box waits for the user, who may end the session meanwhile.
[[noreturn]] void EndExchangeNotifyAndExit(const std::string &text) {
  EndExchange();
  ShowNotice(nullptr, text.c_str(), NoticeCaption, NoticeStyle);
  std::exit(0);
}

[[noreturn]] void NotifyStartFailure() {
  for (const TStartFailure &failure : StartFailures)
    if (errno == failure.ErrorNumber)
      EndExchangeNotifyAndExit(FormatNotice(failure.Template, ProgramPath.c_str()));
  EndExchangeNotifyAndExit(FormatNotice(UnknownStartFailure, ProgramPath.c_str(), errno));
}

// Waits out one pause. The countdown falls only through the timer's ticks;
// sleeping until the next message, instead of polling for it, leaves the
// processor to the application that is still closing.
void Pause() {
  UPG_Countdown = PauseMilliseconds;
  while (UPG_Countdown != 0)
    Application->HandleMessage();
}

// Attempts until one succeeds, taking the failed ones from `attemptsLeft`,
// which an operation made in steps shares between them.
template <class TAttempt> int WithRetry(TAttempt attempt, int &attemptsLeft) {
  for (; attemptsLeft > 0; --attemptsLeft) {
    if (attempt())
      return 1;
    Pause();
  }
  return 0;
}

// The folder that holds `path`.
std::string FolderOf(const std::string &path) {
  const Rtl::TPathPieces pieces = Rtl::fnsplit(path);
  return Rtl::fnmerge(pieces.Drive, pieces.Dir, "", "");
}

// How a flush went.
enum class TFlush {
  Done,       // the device holds the file, or its file system offers no flush
  Held,       // another process holds the file open and shares it too little
  Denied,     // the file may not be opened for the flush, for now at least
  NotWritten, // the device may not hold the data
  Failed,     // no delivery is there to flush, or it cannot be opened, for no reason known
};

// Why the file could not be opened for its flush; a code not listed tells
// nothing. A virus scanner or an indexer refuses the open of a freshly
// written file for a moment, so a denied open is awaited like a held one.
TFlush OpenRefusal(DWORD error) {
  switch (error) {
  case ERROR_SHARING_VIOLATION:
  case ERROR_LOCK_VIOLATION:
    return TFlush::Held;
  case ERROR_ACCESS_DENIED:
    return TFlush::Denied;
  default:
    return TFlush::Failed;
  }
}

// A file system that offers no flush holds nothing that waits for one. Any
// other failed flush may have dropped the data, and a later flush, through a
// handle opened afterwards, report success all the same.
bool OffersNoFlush(DWORD error) {
  return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_PARAMETER;
}

// A file as the system tells it from every other: its volume and its index
// there.
struct TFileIdentity {
  DWORD Volume;
  DWORD IndexHigh;
  DWORD IndexLow;
  bool operator==(const TFileIdentity &) const = default;
};

std::optional<TFileIdentity> IdentityOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file, &information))
    return std::nullopt;
  return TFileIdentity{information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
}

// Windows flushes only through a handle that may write. `flushed` is the
// file that the handle reached. What is no file on a disk (a pipe, a device
// put in the delivery's place) has nothing to flush and is no delivery.
TFlush FlushToDevice(const char *path, DWORD access, DWORD sharing, DWORD flags,
                     std::optional<TFileIdentity> &flushed) {
  const HANDLE file = CreateFileA(path, access | GENERIC_WRITE, sharing, nullptr, OPEN_EXISTING, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return OpenRefusal(GetLastError());
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return TFlush::Failed;
  }
  flushed = IdentityOf(file);
  const TFlush outcome = FlushFileBuffers(file) || OffersNoFlush(GetLastError()) ? TFlush::Done : TFlush::NotWritten;
  CloseHandle(file);
  return outcome;
}

// The delivery that was last checked and flushed; none while no flush of it
// succeeded.
std::optional<TFileIdentity> FlushedDelivery;

// Nobody may write to it meanwhile: a delivery still being written is not
// ready. Nor is one that the utility may not start: Windows opens for
// execute only a file that may be started. Nor one that another process
// holds without sharing its deletion, which would refuse the rename.
TFlush FlushDeliveryAsItIs() {
  std::optional<TFileIdentity> flushed;
  const TFlush outcome =
      FlushToDevice(NewVersionPath.c_str(), GENERIC_READ | GENERIC_EXECUTE | DELETE, FILE_SHARE_READ, 0, flushed);
  FlushedDelivery = outcome == TFlush::Done ? flushed : std::nullopt;
  return outcome;
}

// Windows refuses a handle that may write to a read-only file, so the
// attribute is lifted for the flush and given back afterwards.
TFlush FlushDeliveryEvenIfReadOnly() {
  const TFlush flushed = FlushDeliveryAsItIs();
  const char *path = NewVersionPath.c_str();
  const DWORD attributes = flushed == TFlush::Denied ? GetFileAttributesA(path) : INVALID_FILE_ATTRIBUTES;
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0)
    return flushed;
  if (!SetFileAttributesA(path, attributes & ~FILE_ATTRIBUTE_READONLY))
    return OpenRefusal(GetLastError());
  const TFlush liftedFlush = FlushDeliveryAsItIs();
  SetFileAttributesA(path, attributes);
  return liftedFlush;
}

// An empty file (what a power cut leaves of a delivery written without a
// flush), one cut short, one for another machine or a file of another kind
// would take the place of a working old version: only a whole program that
// this machine starts counts as a delivery. One that another process holds,
// or that may not be read, cannot be judged yet; the delivery's later steps
// wait for it or refuse it. The look shares everything, so that it refuses
// no holder and no holder refuses it.
int DeliveryIsProgram(const char *path) {
  const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return OpenRefusal(GetLastError()) != TFlush::Failed ? 1 : 0;
  const TProgramVerdict verdict = JudgeProgram(file);
  CloseHandle(file);
  return verdict != TProgramVerdict::NoProgram ? 1 : 0;
}

// Whatever a delivery must be before the old version gives way to it, a
// flush apart.
bool DeliveryPassesTheChecks() {
  return FileIsPresent(NewVersionPath.c_str()) != 0 && DeliveryIsProgram(NewVersionPath.c_str()) != 0;
}

// Nothing has been renamed over the delivery since it was flushed. The open
// asks for no access, so no holder refuses it.
bool DeliveryIsTheFlushedOne() {
  if (!FlushedDelivery)
    return false;
  const HANDLE file = CreateFileA(NewVersionPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  const std::optional<TFileIdentity> delivery = IdentityOf(file);
  CloseHandle(file);
  return delivery == FlushedDelivery;
}

// One attempt at the flush and the checks, for a delivery that is not the
// one flushed before. The checks follow the flush, so that they judge the
// file as the flush leaves it: one that another process held while they
// would have looked is looked at once it is free. They find the file by its
// name, so it must still be the one flushed afterwards.
TFlush FlushAndCheckDeliveryUnlessFlushed() {
  if (DeliveryIsTheFlushedOne())
    return TFlush::Done;
  const TFlush flushed = FlushDeliveryEvenIfReadOnly();
  if (flushed != TFlush::Done || (DeliveryPassesTheChecks() && DeliveryIsTheFlushedOne()))
    return flushed;
  FlushedDelivery.reset();
  return TFlush::Failed;
}

// If it fails, nothing changes: what was renamed is renamed as far as the
// system can tell.
void FlushFolder() {
  std::optional<TFileIdentity> folder;
  FlushToDevice(FolderOf(ProgramPath).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                FILE_FLAG_BACKUP_SEMANTICS, folder);
}

// After a failed flush the system may drop the data it could not write and
// report the next flush as a success, so a later run would install whatever
// the device holds in its place. The delivery leaves the name that runs
// install from for one that says why, where it replaces one set aside
// before; where it cannot have that name, it is removed. A reader that
// shares reading and writing but not deletion (a scanner, an indexer, a
// backup) refuses both for a while, so they take their turns from
// `attemptsLeft`. The folder's flush keeps the change over a power cut.
// Where the file system has turned read-only after the failed write, neither
// can be done, and nothing more can be written at all.
void SetUnwrittenDeliveryAside(int &attemptsLeft) {
  const std::string unwritten = NewVersionPath + ".unwritten";
  WithRetry(
      [&unwritten] {
        return MoveFileExA(NewVersionPath.c_str(), unwritten.c_str(), MOVEFILE_REPLACE_EXISTING) ||
               DeleteFileA(NewVersionPath.c_str());
      },
      attemptsLeft);
  FlushFolder();
}

const wchar_t ExchangeReason[] = L"Completing the Varnica upgrade";

// Set when the session ended during the exchange: the run then ends with the
// exchange, and starts nothing.
bool SessionEnded = false;

// During the exchange the session's end is refused. Where it ends all the
// same, the process may be ended as soon as this returns: the rename is made
// at once if it can be, and otherwise by the attempts still to come.
bool AnswerEndOfSessionFinishingTheExchange(TMessage &message) {
  if (message.Msg == WM_QUERYENDSESSION) {
    message.Result = FALSE;
    return true;
  }
  if (message.Msg != WM_ENDSESSION || message.WParam == FALSE)
    return false;
  SessionEnded = true;
  if (TryRenameFile(NewVersionPath.c_str(), ProgramPath.c_str())) {
    FlushFolder();
    EndExchange();
  }
  return true;
}

// From just before the old version's removal until the new version's name
// has reached the device, the folder may hold no Varnica.exe: a session that
// ended then would leave no application, and nothing to finish the upgrade.
// So the session's end waits meanwhile, and only meanwhile.
void BeginExchange() {
  Application->HookMainWindow(AnswerEndOfSessionFinishingTheExchange);
  ShutdownBlockReasonCreate(Application->Handle, ExchangeReason);
}

void EndExchange() {
  ShutdownBlockReasonDestroy(Application->Handle);
  if (SessionEnded)
    std::exit(0);
  Application->UnhookMainWindow(AnswerEndOfSessionFinishingTheExchange);
}

// Windows removes a file that another process holds, sharing deletion, only
// once that process lets go: until then the name stays, and the rename onto
// it fails. So the removal is made only while this process alone holds the
// file, through a handle that shares nothing but deletion, and the name goes
// when that handle is closed.
int TryDeleteUnheldFile(const char *path) {
  const HANDLE sole = CreateFileA(path, DELETE, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (sole == INVALID_HANDLE_VALUE)
    return 0;
  const int deleted = TryDeleteFile(path);
  CloseHandle(sole);
  return deleted;
}

// Each removal attempt begins the exchange; one that failed removed nothing,
// and ends it again, so that the session may end in the pause after it.
int TryDeleteInExchange(const char *path) {
  BeginExchange();
  if (TryDeleteUnheldFile(path))
    return 1;
  EndExchange();
  return 0;
}

// One attempt of `step`, a step of the exchange, made only on the delivery
// that was checked and flushed: one renamed over it meanwhile (a second
// delivery, a downloader's) goes through the checks and the flush again
// first. A delivery that fails them, or cannot be looked at for now, fails
// the attempt as the step itself may. 1 where the step was made, or where
// the device did not take the delivery, as `delivery` tells.
template <class TStep> int TryStepOnFlushedDelivery(TStep step, TFlush &delivery) {
  delivery = FlushAndCheckDeliveryUnlessFlushed();
  if (delivery == TFlush::Done)
    return step();
  return delivery == TFlush::NotWritten ? 1 : 0;
}

// The paced attempts of `step`, taken from `attemptsLeft`; a delivery that
// the device did not take is set aside in those that remain, and never
// installed.
template <class TStep> int StepOnFlushedDeliveryWithRetry(TStep step, int &attemptsLeft) {
  TFlush delivery = TFlush::Held;
  const int ended = WithRetry([step, &delivery] { return TryStepOnFlushedDelivery(step, delivery); }, attemptsLeft);
  if (delivery == TFlush::NotWritten)
    SetUnwrittenDeliveryAside(attemptsLeft);
  return ended != 0 && delivery == TFlush::Done ? 1 : 0;
}

// The old version gives way only to a new one that the device holds, so
// that a power cut after the removal still finds a whole version. Another
// process may hold the delivery open for a while (a virus scanner, a backup
// tool, the old version that wrote it), as one may hold the old version, so
// the delivery's open takes its turns among the removal's attempts. The
// delivery is flushed once, and again only where another file has taken its
// name; never by a later run.
int FlushDeliveryThenRemoveOldVersion() {
  int attemptsLeft = AttemptsPerOperation;
  return StepOnFlushedDeliveryWithRetry([] { return TryDeleteInExchange(ProgramPath.c_str()); }, attemptsLeft);
}

// A delivery that was flushed is installed only as itself. Where none was,
// there was no old version to lose, and the rename takes what bears the
// name, as the run goes on whatever the flush gave.
int RenameDeliveryWithRetry() {
  if (!FlushedDelivery)
    return RenameWithRetry(NewVersionPath.c_str(), ProgramPath.c_str());
  int attemptsLeft = AttemptsPerOperation;
  return StepOnFlushedDeliveryWithRetry([] { return TryRenameFile(NewVersionPath.c_str(), ProgramPath.c_str()); },
                                        attemptsLeft);
}

// A delivery made hidden or a system file would keep the application out of
// its users' sight; only its read-only attribute is kept.
void BringNewVersionIntoSight() {
  constexpr DWORD OutOfSight = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  const DWORD attributes = GetFileAttributesA(ProgramPath.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & OutOfSight) == 0)
    return;
  const DWORD inSight = attributes & ~OutOfSight;
  SetFileAttributesA(ProgramPath.c_str(), inSight != 0 ? inSight : FILE_ATTRIBUTE_NORMAL);
}

// A virus scanner or an indexer may hold the freshly renamed program for a
// moment, as a process that still writes to it may on Linux: such a start is
// tried again, paced like the other steps. Returns only when the start
// failed, with the reason of the last attempt in errno.
void StartNewVersion() {
  int attemptsLeft = AttemptsPerOperation;
  int startError = 0;
  WithRetry(
      [&startError] {
        Rtl::spawnl(Rtl::P_OVERLAY, ProgramPath.c_str(), ProgramPath.c_str(), nullptr);
        startError = errno;
        return startError != Rtl::ErrHeld ? 1 : 0;
      },
      attemptsLeft);
  errno = startError;
}

[[noreturn]] void UpgradeApplication() {
  // Read once: the folder may be renamed meanwhile, and both paths must lie
  // in the same one.
  const std::string exeName = Application->ExeName();
  ProgramPath = ComposeApplicationPath(exeName, ".exe");
  NewVersionPath = ComposeApplicationPath(exeName, ".new");
  // One run at a time per folder: a second run started at once would take
  // the new version, freshly renamed, for the old one and remove it. A later
  // run waits here for the earlier one to end, then finds the folder as that
  // one left it.
  LockUpgradeFolder(FolderOf(ProgramPath));
  if (!DeliveryPassesTheChecks())
    EndExchangeNotifyAndExit(FormatNotice(NewVersionMissing, NewVersionPath.c_str()));
  // With no old version there is nothing to lose, and the run goes on
  // whatever the flush gave.
  if (!FileIsPresent(ProgramPath.c_str()))
    FlushDeliveryEvenIfReadOnly();
  else if (!FlushDeliveryThenRemoveOldVersion())
    EndExchangeNotifyAndExit(FormatNotice(OldVersionNotDeleted, ProgramPath.c_str()));
  if (!RenameDeliveryWithRetry())
    EndExchangeNotifyAndExit(FormatNotice(NewVersionNotRenamed, NewVersionPath.c_str()));
  BringNewVersionIntoSight();
  // The name the new version runs under reaches the device before it runs.
  // This is a step of its own rather than a write-through rename: a rename
  // that took place but whose flush failed would count as a failed attempt,
  // and the next attempt would find the name taken.
  FlushFolder();
  // Whole again: the session's end waits no longer.
  EndExchange();
  StartNewVersion();
  NotifyStartFailure();
}

} // namespace

TForm1::TForm1(TComponent *Owner)
    : TForm(Owner, "TForm1",
            {PublishedField("UPG_Timer", UPG_Timer),
             PublishedMethod("UPG_TimerTimer", [this](TObject *Sender) { UPG_TimerTimer(Sender); })}) {
  // An error that escapes goes to the error box, which waits for a user who
  // may not be there: the session's end must reach the run meanwhile.
  try {
    UpgradeApplication();
  } catch (...) {
    EndExchange();
    throw;
  }
}

void TForm1::UPG_TimerTimer(TObject *) { LowerCountdown(); }

void LowerCountdown() {
  if (UPG_Countdown == 0)
    return;
  UPG_Countdown = UPG_Countdown < TickMilliseconds ? 0 : UPG_Countdown - TickMilliseconds;
}

std::string ComposeApplicationPath(const std::string &exeName, const char *extension) {
  const Rtl::TPathPieces utility = Rtl::fnsplit(exeName);
  const Rtl::TPathPieces application = Rtl::fnsplit(ApplicationFileName);
  return Rtl::fnmerge(utility.Drive, utility.Dir, application.Name, extension);
}

int FileIsPresent(const char *path) { return FileExists(std::string(path)) ? 1 : 0; }

int TryRenameFile(const char *from, const char *to) {
  try {
    return Rtl::rename(from, to) == -1 ? 0 : 1;
  } catch (...) {
    return 0;
  }
}

int TryDeleteFile(const char *path) {
  try {
    return DeleteFileA(path) != 0 ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int RenameWithRetry(const char *from, const char *to) {
  int attemptsLeft = AttemptsPerOperation;
  return WithRetry([from, to] { return TryRenameFile(from, to); }, attemptsLeft);
}

int DeleteWithRetry(const char *path) {
  int attemptsLeft = AttemptsPerOperation;
  return WithRetry([path] { return TryDeleteInExchange(path); }, attemptsLeft);
}
