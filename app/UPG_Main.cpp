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
#include "file_disposition.h"
#include "files.h"
#include "folder_lock.h"
#include "held_file.h"
#include "paths.h"
#include "process.h"
#include "program_check.h"

TForm1 *Form1 = nullptr;
std::uint32_t UPG_Countdown = 0;

namespace {

const char ApplicationFileName[] = "Varnica.exe";
const char NoticeCaption[] = "Software Update";
constexpr UINT NoticeStyle = MB_ICONWARNING | MB_OK;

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

// How the delivery stands for the next step.
enum class THold {
  Ready,      // held, flushed and judged a whole program of this machine
  InUse,      // another process holds the file open and shares it too little
  Denied,     // the file may not be opened, for now at least
  Unreadable, // its contents could not be read for now
  NotWritten, // the device may not hold the data
  NoDelivery, // nothing there to install: no file on a disk, no program, the old version itself
};

// Why a file could not be opened. A virus scanner or an indexer refuses the
// open of a freshly written file for a moment, so a denied open is awaited
// like a held one; one refused for a reason not known may be read later,
// and is never taken for a file that is not there.
THold OpenRefusal(DWORD error) {
  switch (error) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
    return THold::NoDelivery;
  case ERROR_SHARING_VIOLATION:
  case ERROR_LOCK_VIOLATION:
    return THold::InUse;
  case ERROR_ACCESS_DENIED:
    return THold::Denied;
  default:
    return THold::Unreadable;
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

// The file that `path` leads to, links followed. The open asks for no
// access, so no holder refuses it.
std::optional<TFileIdentity> IdentityAt(const char *path) {
  const HANDLE file =
      CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return std::nullopt;
  const std::optional<TFileIdentity> identity = IdentityOf(file);
  CloseHandle(file);
  return identity;
}

// What is no file on a disk (a pipe, a device put in the delivery's place)
// has nothing to flush and is no delivery.
THold OpenFileOnDisk(const char *path, DWORD access, DWORD sharing, DWORD flags, HANDLE &file) {
  file = CreateFileA(path, access, sharing, nullptr, OPEN_EXISTING, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return OpenRefusal(GetLastError());
  if (GetFileType(file) == FILE_TYPE_DISK)
    return THold::Ready;
  CloseHandle(file);
  file = INVALID_HANDLE_VALUE;
  return THold::NoDelivery;
}

// Windows flushes only through a handle that may write.
THold FlushThrough(HANDLE file) {
  return FlushFileBuffers(file) || OffersNoFlush(GetLastError()) ? THold::Ready : THold::NotWritten;
}

// The delivery from its flush to its install: one handle, through which it
// is flushed, read and judged, and renamed.
struct THeldDelivery {
  HANDLE File = INVALID_HANDLE_VALUE; // none while no delivery is held, flushed and judged
  TFileIdentity Identity{};
};

THeldDelivery Delivery;

bool DeliveryIsHeld() { return Delivery.File != INVALID_HANDLE_VALUE; }

void ReleaseDelivery() {
  if (!DeliveryIsHeld())
    return;
  CloseHandle(Delivery.File);
  Delivery = THeldDelivery{};
}

// Nobody may write to it while it is held: a delivery still being written
// is not ready. Nor is one that the utility may not start: Windows opens for
// execute only a file that may be started. Nor one that another process
// holds without sharing its deletion, which would refuse the rename. Its
// deletion is shared, so that a reader that shares it too may look.
THold OpenDeliveryAsItIs(HANDLE &file) {
  return OpenFileOnDisk(NewVersionPath.c_str(), GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | DELETE,
                        FILE_SHARE_READ | FILE_SHARE_DELETE, 0, file);
}

// Windows refuses a handle that may write to a read-only file, so the
// attribute is lifted for the open and given back once the file is held.
THold OpenDeliveryEvenIfReadOnly(HANDLE &file) {
  const THold opened = OpenDeliveryAsItIs(file);
  const char *path = NewVersionPath.c_str();
  const DWORD attributes = opened == THold::Denied ? GetFileAttributesA(path) : INVALID_FILE_ATTRIBUTES;
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0)
    return opened;
  if (!SetFileAttributesA(path, attributes & ~FILE_ATTRIBUTE_READONLY))
    return OpenRefusal(GetLastError());
  const THold liftedOpen = OpenDeliveryAsItIs(file);
  SetFileAttributesA(path, attributes);
  return liftedOpen;
}

// An empty file (what a power cut leaves of a delivery written without a
// flush) or a file of another kind would take the place of a working old
// version: only a whole program of this machine counts as a delivery. One
// whose contents cannot be read for now is never judged unread.
THold VerdictOn(HANDLE file) {
  switch (JudgeProgram(file)) {
  case TProgramVerdict::Program:
    return THold::Ready;
  case TProgramVerdict::Unreadable:
    return THold::Unreadable;
  default:
    return THold::NoDelivery;
  }
}

// A delivery that is the old version itself, under a second name or through
// a link, would leave no version at all once the old one is removed.
bool IsTheOldVersion(const TFileIdentity &delivery) { return IdentityAt(ProgramPath.c_str()) == delivery; }

// The file is judged before its flush: nobody can write to it while it is
// held, so the device then holds what was judged, and a file that is no
// delivery is never flushed.
THold JudgeAndFlush(HANDLE file, const std::optional<TFileIdentity> &identity) {
  if (!identity || IsTheOldVersion(*identity))
    return THold::NoDelivery;
  const THold judged = VerdictOn(file);
  return judged == THold::Ready ? FlushThrough(file) : judged;
}

// One attempt at holding the delivery that bears its name now.
THold HoldDelivery() {
  HANDLE file = INVALID_HANDLE_VALUE;
  const THold opened = OpenDeliveryEvenIfReadOnly(file);
  if (opened != THold::Ready)
    return opened;
  const std::optional<TFileIdentity> identity = IdentityOf(file);
  const THold judged = JudgeAndFlush(file, identity);
  if (judged == THold::Ready)
    Delivery = THeldDelivery{file, *identity};
  else
    CloseHandle(file);
  return judged;
}

// Nobody has written to the held delivery since it was judged. After the
// removal it is the file the old version gave way to, whatever another
// process renames over its name: that one waits for a later run.
bool DeliveryHeldAsJudged() { return DeliveryIsHeld() && HeldFileUnchanged(Delivery.File); }

// Before the removal, a file renamed over the held delivery (a second
// delivery, a downloader's) is the one to install, once judged.
bool DeliveryHeldAsJudgedUnderItsName() {
  return DeliveryHeldAsJudged() && IdentityAt(NewVersionPath.c_str()) == Delivery.Identity;
}

// The delivery held as judged before the next step: one that is not is let
// go, and what bears the name is held and judged again.
THold KeepDeliveryHeld(bool (*heldAsJudged)()) {
  if (heldAsJudged())
    return THold::Ready;
  ReleaseDelivery();
  return HoldDelivery();
}

// If it fails, nothing changes: what was renamed is renamed as far as the
// system can tell.
void FlushFolder() {
  HANDLE folder = INVALID_HANDLE_VALUE;
  if (OpenFileOnDisk(FolderOf(ProgramPath).c_str(), GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_FLAG_BACKUP_SEMANTICS,
                     folder) != THold::Ready)
    return;
  FlushFileBuffers(folder);
  CloseHandle(folder);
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

// The held delivery, as judged, under the application's name.
int TryRenameHeldDelivery() {
  try {
    return RenameHeldFile(Delivery.File, NewVersionPath.c_str(), ProgramPath.c_str()) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

// During the exchange the session's end is refused. Where it ends all the
// same, the process may be ended as soon as this returns: the held delivery
// is renamed at once if it is still as judged, and otherwise the folder is
// left as the exchange stands, for the next run to finish.
bool AnswerEndOfSessionFinishingTheExchange(TMessage &message) {
  // "End task" and the Restart Manager ask the window to close before they
  // end the session: a window destroyed now would leave none to refuse it.
  if (message.Msg == WM_CLOSE) {
    message.Result = 0;
    return true;
  }
  if (message.Msg == WM_QUERYENDSESSION) {
    message.Result = FALSE;
    return true;
  }
  if (message.Msg != WM_ENDSESSION || message.WParam == FALSE)
    return false;
  SessionEnded = true;
  if (DeliveryHeldAsJudged() && TryRenameHeldDelivery()) {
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

// Windows refuses to remove a read-only file, and a read-only delivery
// leaves a read-only Varnica.exe: its attribute is lifted for `removal`, and
// given back where the file stays all the same, so that the old version
// stays as it was.
template <class TRemoval> int EvenIfReadOnly(const char *path, TRemoval removal) {
  if (removal())
    return 1;
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
      !SetFileAttributesA(path, attributes & ~FILE_ATTRIBUTE_READONLY))
    return 0;
  if (removal())
    return 1;
  SetFileAttributesA(path, attributes);
  return 0;
}

// The name the old version is set aside under; a file left there (by a
// power cut, or still held) is replaced by the next one set aside.
const char SetAsideExtension[] = ".removed";

// A removal of the classic kind leaves the name until every other holder
// has let go, and not every holder can be seen beforehand: one that reads
// only the attributes (an icon reader, an indexer) is outside every sharing
// check. A rename takes the name from the file whoever holds it, so the old
// version first leaves its name for one beside it, and is removed there.
// Windows renames a program that runs but does not remove it: such an old
// version takes its name back, to be waited for.
int TrySetAsideAndDelete(const char *path) {
  const std::string setAside = std::string(path) + SetAsideExtension;
  if (!MoveFileExA(path, setAside.c_str(), MOVEFILE_REPLACE_EXISTING))
    return 0;
  if (EvenIfReadOnly(setAside.c_str(), [&setAside] { return TryDeleteFile(setAside.c_str()); }))
    return 1;
  MoveFileA(setAside.c_str(), path);
  return 0;
}

// Older Windows, FAT and exFAT, network shares and Wine offer no POSIX
// deletion.
bool OffersNoPosixDeletion(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION;
}

// A POSIX deletion takes the name at once, whoever else holds the file, so
// that the rename onto it may follow; it is made through `sole`, the handle
// that `path` was opened by.
int TryRemoveName(HANDLE sole, const char *path) {
  FILE_DISPOSITION_INFO_EX disposition{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
  if (SetFileInformationByHandle(sole, FileDispositionInfoExClass, &disposition, sizeof disposition))
    return 1;
  return OffersNoPosixDeletion(GetLastError()) ? TrySetAsideAndDelete(path) : 0;
}

// A process that holds the file for its data is waited for: one that
// shares no deletion refuses the removal, and one that shares it would keep
// the name until it lets go. So the removal is made only while no other
// process holds the file so, through a handle that shares nothing but
// deletion.
int TryDeleteUnheldFile(const char *path) {
  const HANDLE sole = CreateFileA(path, DELETE, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (sole == INVALID_HANDLE_VALUE)
    return 0;
  const int deleted = EvenIfReadOnly(path, [sole, path] { return TryRemoveName(sole, path); });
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
// held as judged, as `heldAsJudged` tells. A delivery that fails the checks, or cannot be held or
// read for now, fails the attempt as the step itself may. 1 where the step
// was made, or where the device did not take the delivery, as `delivery`
// tells.
template <class TStep> int TryStepOnHeldDelivery(TStep step, bool (*heldAsJudged)(), THold &delivery) {
  delivery = KeepDeliveryHeld(heldAsJudged);
  if (delivery == THold::Ready)
    return step();
  return delivery == THold::NotWritten ? 1 : 0;
}

// The paced attempts of `step`, taken from `attemptsLeft`; a delivery that
// the device did not take is set aside in those that remain, and never
// installed.
template <class TStep> int StepOnHeldDeliveryWithRetry(TStep step, bool (*heldAsJudged)(), int &attemptsLeft) {
  THold delivery = THold::InUse;
  const int ended = WithRetry(
      [step, heldAsJudged, &delivery] { return TryStepOnHeldDelivery(step, heldAsJudged, delivery); }, attemptsLeft);
  if (delivery == THold::NotWritten)
    SetUnwrittenDeliveryAside(attemptsLeft);
  return ended != 0 && delivery == THold::Ready ? 1 : 0;
}

// The old version gives way only to a new one that the device holds, so
// that a power cut after the removal still finds a whole version. Another
// process may hold the delivery open for a while (a virus scanner, a backup
// tool, the old version that wrote it), as one may hold the old version, so
// the delivery's hold takes its turns among the removal's attempts, from
// the first hold's outcome on.
int HoldDeliveryThenRemoveOldVersion(THold firstHold) {
  int attemptsLeft = AttemptsPerOperation;
  if (firstHold == THold::NotWritten) {
    SetUnwrittenDeliveryAside(attemptsLeft);
    return 0;
  }
  // A first hold that failed was the first attempt.
  if (firstHold != THold::Ready) {
    Pause();
    --attemptsLeft;
  }
  return StepOnHeldDeliveryWithRetry([] { return TryDeleteInExchange(ProgramPath.c_str()); },
                                     DeliveryHeldAsJudgedUnderItsName, attemptsLeft);
}

// A delivery that was held is installed only as itself. Where none was,
// there was no old version to lose, and the rename takes what bears the
// name, as the run goes on whatever the hold gave.
int RenameDeliveryWithRetry() {
  if (!DeliveryIsHeld())
    return RenameWithRetry(NewVersionPath.c_str(), ProgramPath.c_str());
  int attemptsLeft = AttemptsPerOperation;
  return StepOnHeldDeliveryWithRetry(TryRenameHeldDelivery, DeliveryHeldAsJudged, attemptsLeft);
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
  // one left it: with no delivery beside an application, the earlier run
  // has upgraded it and started the new version, and nothing failed.
  const bool waitedForAnotherRun = LockUpgradeFolder(FolderOf(ProgramPath));
  // A delivery held or unreadable for now is awaited in the removal's
  // attempts; with no old version there is nothing to lose, and the run goes
  // on whatever the first hold gave.
  const THold firstHold = FileIsPresent(NewVersionPath.c_str()) ? HoldDelivery() : THold::NoDelivery;
  if (firstHold == THold::NoDelivery) {
    if (waitedForAnotherRun && !FileIsPresent(NewVersionPath.c_str()) && FileIsPresent(ProgramPath.c_str()))
      std::exit(0);
    EndExchangeNotifyAndExit(FormatNotice(NewVersionMissing, NewVersionPath.c_str()));
  }
  if (FileIsPresent(ProgramPath.c_str()) && !HoldDeliveryThenRemoveOldVersion(firstHold))
    EndExchangeNotifyAndExit(FormatNotice(OldVersionNotDeleted, ProgramPath.c_str()));
  if (!RenameDeliveryWithRetry())
    EndExchangeNotifyAndExit(FormatNotice(NewVersionNotRenamed, NewVersionPath.c_str()));
  BringNewVersionIntoSight();
  // The name the new version runs under reaches the device before it runs.
  // This is a step of its own rather than a write-through rename: a rename
  // that took place but whose flush failed would count as a failed attempt,
  // and the next attempt would find the name taken.
  FlushFolder();
  // Whole again: the session's end waits no longer, and a later run may
  // find the folder as the new version finds it.
  EndExchange();
  // Windows refuses to start a program that a handle may write.
  ReleaseDelivery();
  RemoveUpgradeFolderLockFile();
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
