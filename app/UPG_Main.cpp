#include "UPG_Main.h"

#include <windows.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ShowNotice.h"
#include "application.h"
#include "files.h"
#include "folder_lock.h"
#include "paths.h"
#include "process.h"

TForm1 *Form1 = nullptr;
std::uint32_t UPG_Countdown = 0;

namespace {

const char ApplicationFileName[] = "Varnica.exe";
const char NoticeCaption[] = "Software Update";
constexpr UINT NoticeStyle = MB_ICONWARNING | MB_OK;

constexpr int AttemptsPerOperation = 20;
constexpr std::uint32_t PauseMilliseconds = 300;
constexpr std::uint32_t TickMilliseconds = 100;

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
    {Rtl::ErrNoEntry,
     "Could not execute Upgrade Installation Utility program '%s' - Path or File Name Not Found!!!"},
    {Rtl::ErrExecFormat, "Could not execute Upgrade Installation Utility program '%s' - Exec Format Error!!!"},
    {Rtl::ErrNoMemory, "Could not execute Upgrade Installation Utility program '%s' - Not Enough Memory!!!"},
};
const char UnknownStartFailure[] = "Could not execute Upgrade Installation Utility program '%s' - Unknown Error [%d]!!!";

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
[[noreturn]] void NotifyAndExit(const std::string &text) {
  EndExchange();
  ShowNotice(nullptr, text.c_str(), NoticeCaption, NoticeStyle);
  std::exit(0);
}

[[noreturn]] void NotifyStartFailure() {
  for (const TStartFailure &failure : StartFailures)
    if (errno == failure.ErrorNumber)
      NotifyAndExit(FormatNotice(failure.Template, ProgramPath.c_str()));
  NotifyAndExit(FormatNotice(UnknownStartFailure, ProgramPath.c_str(), errno));
}

// The folder that holds `path`.
std::string FolderOf(const std::string &path) {
  const Rtl::TPathPieces pieces = Rtl::fnsplit(path);
  return Rtl::fnmerge(pieces.Drive, pieces.Dir, "", "");
}

// How a flush went: done (or its file system offers none, so that nothing
// more can be done), refused at the open, or failed to write the data.
enum class TFlush { Done, NotOpened, NotWritten };

// Windows flushes only through a handle that may write.
TFlush FlushToDevice(const char *path, DWORD access, DWORD sharing, DWORD flags) {
  const HANDLE file = CreateFileA(path, access | GENERIC_WRITE, sharing, nullptr, OPEN_EXISTING, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return TFlush::NotOpened;
  const TFlush flushed =
      FlushFileBuffers(file) || GetLastError() == ERROR_INVALID_FUNCTION ? TFlush::Done : TFlush::NotWritten;
  CloseHandle(file);
  return flushed;
}

// Nobody may write to it meanwhile: a delivery still being written is not
// ready. Nor is one that the utility may not start: Windows opens for
// execute only a file that may be started.
TFlush FlushDelivery() {
  return FlushToDevice(NewVersionPath.c_str(), GENERIC_READ | GENERIC_EXECUTE, FILE_SHARE_READ, 0);
}

// If it fails, nothing changes: what was renamed is renamed as far as the
// system can tell.
void FlushFolder() {
  FlushToDevice(FolderOf(ProgramPath).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                FILE_FLAG_BACKUP_SEMANTICS);
}

// After a failed flush the system may drop the data it could not write and
// report the next flush as a success, so a later run would install whatever
// the device holds in its place. The delivery leaves the name that runs
// install from for one that says why, where it replaces one set aside
// before; where it cannot have that name, it is removed. The folder's flush
// keeps the change over a power cut.
void SetUnwrittenDeliveryAside() {
  const std::string unwritten = NewVersionPath + ".unwritten";
  if (!MoveFileExA(NewVersionPath.c_str(), unwritten.c_str(), MOVEFILE_REPLACE_EXISTING))
    DeleteFileA(NewVersionPath.c_str());
  FlushFolder();
}

// The old version gives way only to a new one that the device holds, so
// that a power cut after the removal still finds a whole version. The flush
// is one step, never one per removal attempt, and never repeated by a later
// run.
int RemoveOldVersionFor(TFlush delivery) {
  if (delivery == TFlush::NotWritten)
    SetUnwrittenDeliveryAside();
  return delivery == TFlush::Done && DeleteWithRetry(ProgramPath.c_str()) ? 1 : 0;
}

const wchar_t ExchangeReason[] = L"Completing the Varnica upgrade";

// Set when the session ended during the exchange: the run then ends with the
// exchange, and starts nothing.
bool SessionEnded = false;

// During the exchange the session's end is refused. Where it ends all the
// same, the process may be ended as soon as this returns: the rename is made
// at once if it can be, and otherwise by the attempts still to come.
bool AnswerEndOfSession(TMessage &message) {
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
  Application->HookMainWindow(AnswerEndOfSession);
  ShutdownBlockReasonCreate(Application->Handle, ExchangeReason);
}

void EndExchange() {
  ShutdownBlockReasonDestroy(Application->Handle);
  if (SessionEnded)
    std::exit(0);
  Application->UnhookMainWindow(AnswerEndOfSession);
}

// Each removal attempt begins the exchange; one that failed removed nothing,
// and ends it again, so that the session may end in the pause after it.
int TryDeleteInExchange(const char *path) {
  BeginExchange();
  if (TryDeleteFile(path))
    return 1;
  EndExchange();
  return 0;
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
  if (!FileIsPresent(NewVersionPath.c_str()))
    NotifyAndExit(FormatNotice(NewVersionMissing, NewVersionPath.c_str()));
  // With no old version there is nothing to lose, and the run goes on
  // whatever the flush gave.
  const TFlush delivery = FlushDelivery();
  if (FileIsPresent(ProgramPath.c_str()) && !RemoveOldVersionFor(delivery))
    NotifyAndExit(FormatNotice(OldVersionNotDeleted, ProgramPath.c_str()));
  if (!RenameWithRetry(NewVersionPath.c_str(), ProgramPath.c_str()))
    NotifyAndExit(FormatNotice(NewVersionNotRenamed, NewVersionPath.c_str()));
  // The name the new version runs under reaches the device before it runs.
  // This is a step of its own rather than a write-through rename: a rename
  // that took place but whose flush failed would count as a failed attempt,
  // and the next attempt would find the name taken.
  FlushFolder();
  // Whole again: the session's end waits no longer.
  EndExchange();
  // Returns only when the start failed.
  Rtl::spawnl(Rtl::P_OVERLAY, ProgramPath.c_str(), ProgramPath.c_str(), nullptr);
  NotifyStartFailure();
}

// Waits out one pause. The countdown falls only through the timer's ticks;
// sleeping until the next message, instead of polling for it, leaves the
// processor to the application that is still closing.
void Pause() {
  UPG_Countdown = PauseMilliseconds;
  while (UPG_Countdown != 0)
    Application->HandleMessage();
}

template <class TAttempt> int WithRetry(TAttempt attempt) {
  for (int attempts = 0; attempts < AttemptsPerOperation; ++attempts) {
    if (attempt())
      return 1;
    Pause();
  }
  return 0;
}

} // namespace

TForm1::TForm1(TComponent *Owner)
    : TForm(Owner, "TForm1",
            {PublishedField("UPG_Timer", UPG_Timer),
             PublishedMethod("UPG_TimerTimer", [this](TObject *Sender) { UPG_TimerTimer(Sender); })}) {
  UpgradeApplication();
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
  return WithRetry([from, to] { return TryRenameFile(from, to); });
}

int DeleteWithRetry(const char *path) {
  return WithRetry([path] { return TryDeleteInExchange(path); });
}
