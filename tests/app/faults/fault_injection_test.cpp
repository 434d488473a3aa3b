// Each system call of the exchange and of the start failing with each kind
// of error the system can give: the removal and the rename are retried up to
// 20 times with a pause after each failure, a failed start is told apart by
// the design's own error numbers, and every run ends with status 0 and the
// files the outcome calls for.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pace.h"
#include "paced_attempts.h"
#include "upgrade_folder.h"

namespace {

namespace fs = std::filesystem;

struct TFault {
  std::string Call;
  std::string Error;
  int FailingCalls = 1;
  bool NewVersionExecutable = true;
  std::optional<TNotice> Notice = std::nullopt; // none: the new version is started
  bool OldVersionPresent = true;
  int FirstFailing = 1; // of the calls of that name
  bool DeliverySetAside = false;
};

void PrintTo(const TFault &fault, std::ostream *out) {
  *out << fault.Call << ' ' << fault.Error << " x" << fault.FailingCalls;
}

std::string TestName(const TFault &fault) {
  return fault.Call + "_" + fault.Error + "_" + std::to_string(fault.FailingCalls) +
         (fault.FirstFailing == 1 ? "" : "_From" + std::to_string(fault.FirstFailing)) +
         (fault.OldVersionPresent ? "" : "_NoOldVersion");
}

bool IsExchange(const TFault &fault) { return fault.Call == "unlinkat" || fault.Call == "renameat2"; }

// Whatever makes a removal or a rename fail, the next attempt may succeed;
// only when all 20 fail is the exchange given up.
std::vector<TFault> ExchangeFaults() {
  std::vector<TFault> faults;
  for (const char *call : {"unlinkat", "renameat2"}) {
    const TNotice givenUp =
        call == std::string("unlinkat") ? TNotice::OldVersionNotDeleted : TNotice::NewVersionNotRenamed;
    for (const char *error : {"EACCES", "EBUSY", "EPERM", "EROFS"})
      for (const int failing : {1, AttemptsPerOperation - 1, AttemptsPerOperation})
        faults.push_back(
            {call, error, failing, true, failing == AttemptsPerOperation ? std::optional(givenUp) : std::nullopt});
    faults.push_back({call, "EBUSY", 5, true, std::nullopt});
  }
  return faults;
}

// The start maps the system's errors onto the design's numbers (8, 42, and
// 21 for all others), never passing a Linux errno through: ENOEXEC is 8,
// ENODEV 19 and ENOTDIR 20 on Linux, which would read as other notices.
// ENOENT for a program that is still there means something it needs is
// missing, which is no "not found" either.
// strace never injects into the utility's own start, only into the new
// version's.
std::vector<TFault> StartFaults() {
  return {
      {"execve", "ENOENT", 1, true, TNotice::ExecFormatError},
      {"execve", "ENOMEM", 1, true, TNotice::NotEnoughMemory},
      {"execve", "EAGAIN", 1, true, TNotice::UnknownError},
      {"execve", "EACCES", 1, true, TNotice::ExecFormatError},
      {"execve", "ENOEXEC", 1, true, TNotice::ExecFormatError},
      {"execve", "E2BIG", 1, true, TNotice::ExecFormatError},
      {"execve", "ENODEV", 1, true, TNotice::ExecFormatError},
      {"execve", "ENOTDIR", 1, true, TNotice::ExecFormatError},
      {"clone3", "ENOMEM", 1, true, TNotice::NotEnoughMemory},
      // An exhausted process table is the runtime library's error 42, which
      // has no notice of its own.
      {"clone3", "EAGAIN", 1, true, TNotice::UnknownError},
      // The C library falls back to clone where clone3 is missing.
      {"clone3", "ENOSYS", 1, true, std::nullopt},
      // Without the execute permission the file cannot be started, so it is
      // no delivery to give way to while the grant fails; a refused open is
      // tried again in the removal's attempts.
      {"fchmod", "EPERM", 1, false, std::nullopt},
      {"fchmod", "EPERM", AttemptsPerOperation, false, TNotice::OldVersionNotDeleted},
  };
}

// The delivered version is flushed once, before the old one is touched.
// Only a file system that offers no flush lets a failed flush pass, as does
// a folder without an old version. Any other failure may have dropped the
// data (an NFS soft mount whose write-back timed out, a file system shut
// down after an error, which answers EROFS): the old version
// stays and the delivery is set aside, so that no later run, whose flush
// would then succeed, installs it. The folder's flush comes after the
// rename and changes nothing.
std::vector<TFault> FlushFaults() {
  std::vector<TFault> faults;
  for (const char *error : {"EIO", "ENOSPC", "EDQUOT", "ETIMEDOUT", "EACCES", "EBADF", "EPERM", "EROFS", "ENOSYS"}) {
    faults.push_back(
        {.Call = "fsync", .Error = error, .Notice = TNotice::OldVersionNotDeleted, .DeliverySetAside = true});
    faults.push_back({.Call = "fsync", .Error = error, .OldVersionPresent = false});
    faults.push_back({.Call = "fsync", .Error = error, .FirstFailing = 2});
  }
  for (const char *error : {"EINVAL", "EOPNOTSUPP"})
    faults.push_back({.Call = "fsync", .Error = error});
  return faults;
}

std::vector<TFault> AllFaults() {
  std::vector<TFault> faults = ExchangeFaults();
  for (const auto &more : {StartFaults(), FlushFaults()})
    faults.insert(faults.end(), more.begin(), more.end());
  return faults;
}

bool Injected(const TTracedRun &run) { return run.Trace.find("(INJECTED)") != std::string::npos; }

// The path the notice names.
std::string NamedPath(const TUpgradeFolder &folder, TNotice notice) {
  return notice == TNotice::NewVersionNotRenamed ? folder.NewVersionPath() : folder.ProgramPath();
}

void ExpectFiles(const TUpgradeFolder &folder, const std::vector<std::string> &entries, const std::string &atProgram,
                 const std::string &atNewVersion) {
  EXPECT_EQ(folder.Entries(), entries);
  EXPECT_EQ(folder.Held("Varnica.exe"), atProgram);
  EXPECT_EQ(folder.Held("Varnica.new"), atNewVersion);
}

// The run ended with status 0 and either gave `notice` or, without one,
// started the new version; the files are as the outcomes of a run say, with
// the delivery set aside where it was `unwritten`.
void ExpectOutcome(const TUpgradeFolder &folder, const TRunResult &run, std::optional<TNotice> notice,
                   bool unwritten = false) {
  ASSERT_TRUE(run.Exited) << run.StandardError;
  EXPECT_EQ(run.ExitStatus, 0);
  if (notice)
    EXPECT_EQ(run.StandardError, NoticeLine(*notice, NamedPath(folder, *notice)));
  else {
    EXPECT_EQ(run.StandardError, "");
    EXPECT_EQ(ReadStartRecord(folder.Record()).Arguments, std::vector<std::string>{folder.ProgramPath()});
  }
  if (notice == TNotice::OldVersionNotDeleted && unwritten)
    ExpectFiles(folder, {"Varnica.exe", "Varnica.new.unwritten", "Varnica_Upgrade_Utility.exe"}, OldVersion(),
                TUpgradeFolder::Nothing);
  else if (notice == TNotice::OldVersionNotDeleted)
    ExpectFiles(folder, {"Varnica.exe", "Varnica.new", "Varnica_Upgrade_Utility.exe"}, OldVersion(), NewVersion());
  else if (notice == TNotice::NewVersionNotRenamed)
    ExpectFiles(folder, {"Varnica.new", "Varnica_Upgrade_Utility.exe"}, TUpgradeFolder::Nothing, NewVersion());
  else
    ExpectFiles(folder, {"Varnica.exe", "Varnica_Upgrade_Utility.exe"}, NewVersion(), TUpgradeFolder::Nothing);
}

class Fault : public ::testing::TestWithParam<TFault> {
protected:
  void SetUp() override {
    if (GetParam().OldVersionPresent)
      FFolder.PlaceOldVersion();
    FFolder.DeliverNewVersion(GetParam().NewVersionExecutable ? 0755 : 0644);
  }

  std::string Injection() const {
    const TFault &fault = GetParam();
    return "inject=" + fault.Call + ":error=" + fault.Error + ":when=" + std::to_string(fault.FirstFailing) + ".." +
           std::to_string(fault.FirstFailing + fault.FailingCalls - 1);
  }

  // A failed removal or rename is tried again after a pause, until one
  // succeeds or 20 have failed; after the 20th the pause is waited out too,
  // before the notice. What follows that last pause includes loading the
  // toolkit for the box, which takes as long as the machine lets it.
  void ExpectPacedAttempts(const TTracedRun &run) const {
    const TFault &fault = GetParam();
    const std::string path = fault.Call == "unlinkat" ? FFolder.ProgramPath() : FFolder.NewVersionPath();
    const std::vector<double> attempts = CallTimes(run, fault.Call, '"' + path + '"');
    ASSERT_EQ(attempts.size(), static_cast<std::size_t>(std::min(fault.FailingCalls + 1, AttemptsPerOperation)));
    if (!fault.Notice)
      return ExpectPacedByTheTimer(run, attempts);
    const std::vector<double> notice = CallTimes(run, "write", "Software Update");
    ASSERT_FALSE(notice.empty());
    ExpectPacedByTheTimer(run, attempts, notice.front());
  }

  TUpgradeFolder FFolder;
};

TEST_P(Fault, EndsWithTheNoticeAndTheFilesOfItsOutcome) {
  const TFault &fault = GetParam();
  // -y names the file of each descriptor.
  const TTracedRun traced = FFolder.RunTraced({"-y", "-e", Injection()});
  ASSERT_TRUE(Injected(traced)) << "the fault was never injected:\n" << traced.Trace;

  ExpectOutcome(FFolder, traced.Result, fault.Notice, fault.DeliverySetAside);
  if (IsExchange(fault))
    ExpectPacedAttempts(traced);
  if (fault.Call == "fsync" && fault.Notice) {
    EXPECT_EQ(CallTimes(traced, "fsync", "Varnica.new>").size(), 1U) << "the flush was tried again";
    EXPECT_TRUE(CallTimes(traced, "unlinkat", "\"Varnica.exe\"").empty()) << "the old version was touched";
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, Fault, ::testing::ValuesIn(AllFaults()),
                         [](const auto &info) { return TestName(info.param); });

// A program that a process still writes to cannot be started (ETXTBSY), as
// on Windows one that a virus scanner holds: the start is tried again, paced
// like the exchange, and after 20 refusals the notice gives the runtime
// library's number for it. Each started process makes one execve, which
// strace counts on its own, so every start here is refused.
TEST(HeldStart, IsTriedInEveryAttemptPacedAndThenNamesTheRefusal) {
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();

  const TTracedRun traced = folder.RunTraced({"-e", "inject=execve:error=ETXTBSY"});

  ASSERT_TRUE(traced.Result.Exited) << traced.Result.StandardError;
  EXPECT_EQ(traced.Result.ExitStatus, 0);
  std::string notice = NoticeLine(TNotice::UnknownError, folder.ProgramPath());
  notice.replace(notice.find("[42]"), 4, "[5]");
  EXPECT_EQ(traced.Result.StandardError, notice);
  ExpectFiles(folder, {"Varnica.exe", "Varnica_Upgrade_Utility.exe"}, NewVersion(), TUpgradeFolder::Nothing);
  const std::vector<double> starts = CallTimes(traced, "execve", '"' + folder.ProgramPath() + '"');
  ASSERT_EQ(starts.size(), static_cast<std::size_t>(AttemptsPerOperation));
  ExpectPacedByTheTimer(traced, starts);
}

// As the first process of a PID namespace the utility starts no process of
// its own: it becomes the new version. That start fails as the start beside
// it does, with the same notices. There the utility's own start is the first
// execve of its process, and the new version's the second.
std::vector<TFault> StartInPlaceFaults() {
  std::vector<TFault> faults;
  for (TFault fault : StartFaults())
    if (fault.Call == "execve") {
      fault.FirstFailing = 2;
      faults.push_back(fault);
    }
  return faults;
}

class StartInPlaceFault : public Fault {};

TEST_P(StartInPlaceFault, AsTheFirstOfItsPidNamespaceGivesTheNoticeOfTheStartBesideIt) {
  if (const std::string why = WhyNoPidNamespace(); !why.empty())
    GTEST_SKIP() << why;
  TRunOptions options;
  options.Environment = EnvironmentRecordingTo(FFolder.Record());

  // strace starts the namespace, which starts the utility.
  const TRunResult run = RunUnderStrace(
      {"-f", "-o", "/dev/null", "-e", Injection(), "/usr/bin/unshare", "--pid", "--fork", "--mount-proc"},
      FFolder.Utility(), options);

  ExpectOutcome(FFolder, run, GetParam().Notice);
}

INSTANTIATE_TEST_SUITE_P(Faults, StartInPlaceFault, ::testing::ValuesIn(StartInPlaceFaults()),
                         [](const auto &info) { return TestName(info.param); });

// The name an unwritten delivery is set aside under may be taken: by one set
// aside before, which gives way to the newer one, or by something that
// cannot give way to a file, and then the delivery is removed. Either way
// none is left where a later run would install it.
struct TSetAsideNameTaken {
  const char *Name;
  void (*Take)(const fs::path &name);
  std::string Held; // at the name afterwards
};

void PrintTo(const TSetAsideNameTaken &taken, std::ostream *out) { *out << taken.Name; }

class SetAsideNameTaken : public ::testing::TestWithParam<TSetAsideNameTaken> {};

TEST_P(SetAsideNameTaken, LeavesNoDeliveryForALaterRun) {
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  const fs::path unwritten = folder.Dir() / "Varnica.new.unwritten";
  GetParam().Take(unwritten);

  const TTracedRun traced = folder.RunTraced({"-e", "inject=fsync:error=EIO:when=1"});

  EXPECT_EQ(traced.Result.StandardError, NoticeLine(TNotice::OldVersionNotDeleted, folder.ProgramPath()));
  EXPECT_EQ(folder.Held("Varnica.exe"), OldVersion());
  EXPECT_EQ(folder.Held("Varnica.new"), TUpgradeFolder::Nothing);
  EXPECT_EQ(fs::is_directory(unwritten) ? ReadFile(unwritten / "inside") : ReadFile(unwritten), GetParam().Held);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SetAsideNameTaken,
    ::testing::Values(
        TSetAsideNameTaken{"ByAnEarlierUnwrittenDelivery",
                           [](const fs::path &name) { WriteFile(name, "set aside before\n", 0755); }, NewVersion()},
        TSetAsideNameTaken{"ByAFolder", [](const fs::path &name) { WriteFile(name / "inside", "kept\n"); }, "kept\n"}),
    [](const auto &info) { return std::string(info.param.Name); });

// After a failed write the file system may have turned read-only (ext4
// with errors=remount-ro): then the delivery can be neither set aside nor
// removed, and nothing more can be written. The old version still stays,
// with the notice.
TEST(SetAsideRefused, OnAFileSystemTurnedReadOnlyStillKeepsTheOldVersionWithNoticeTwo) {
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();

  const TTracedRun traced = folder.RunTraced(
      {"-e", "inject=fsync:error=EIO:when=1", "-e", "inject=rename,renameat,renameat2,unlinkat:error=EROFS"});

  // The lock's file cannot be removed either; the next run takes it over.
  EXPECT_FALSE(CallTimes(traced, "unlinkat", "Varnica_Upgrade_Utility.lock").empty()) << "its removal was not tried";
  fs::remove(folder.Dir() / "Varnica_Upgrade_Utility.lock");
  ExpectOutcome(folder, traced.Result, TNotice::OldVersionNotDeleted);
  EXPECT_FALSE(CallTimes(traced, "renameat", "Varnica.new.unwritten").empty()) << "no set-aside was tried";
  EXPECT_FALSE(CallTimes(traced, "unlinkat", '"' + folder.NewVersionPath() + '"').empty())
      << "no removal of the delivery was tried";
  EXPECT_TRUE(CallTimes(traced, "unlinkat", '"' + folder.ProgramPath() + '"').empty()) << "the old version was touched";
}

// Before each removal the old version is opened for writing, to ask the
// kernel whether a process executes it; opened, it is held so until it has
// been removed. Refused as busy, the attempt fails, as the removal of a
// running program does on Windows. Refused for lack of permission or on a
// read-only file system, it tells nothing, and the processes in sight
// decide: here the old version runs only where the row says so, and then the
// look through /proc finds it. The utility runs as root and the old version
// may be written by its owner, so no write bit is lent, and no other open
// of the old version's path takes a fault of the row.
struct TWriteOpenFault {
  std::string Error;
  int FailingCalls;
  bool OldVersionRuns;
  int Attempts;
  std::optional<TNotice> Notice; // none: the new version is started
};

void PrintTo(const TWriteOpenFault &fault, std::ostream *out) {
  *out << "write open " << fault.Error << " x" << fault.FailingCalls << (fault.OldVersionRuns ? ", running" : "");
}

std::vector<TWriteOpenFault> WriteOpenFaults() {
  std::vector<TWriteOpenFault> faults = {
      {"ETXTBSY", 1, false, 2, std::nullopt},
      {"ETXTBSY", AttemptsPerOperation - 1, false, AttemptsPerOperation, std::nullopt},
      {"ETXTBSY", AttemptsPerOperation, false, AttemptsPerOperation, TNotice::OldVersionNotDeleted},
  };
  for (const char *error : {"EACCES", "EPERM", "EROFS"}) {
    faults.push_back({error, AttemptsPerOperation, false, 1, std::nullopt});
    faults.push_back({error, AttemptsPerOperation, true, AttemptsPerOperation, TNotice::OldVersionNotDeleted});
  }
  return faults;
}

class WriteOpenFault : public ::testing::TestWithParam<TWriteOpenFault> {};

TEST_P(WriteOpenFault, FailsTheAttemptOnlyWhereTheOldVersionRuns) {
  const TWriteOpenFault &fault = GetParam();
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  std::optional<TBackgroundProcess> oldVersion;
  if (fault.OldVersionRuns)
    oldVersion.emplace(std::vector<std::string>{folder.ProgramPath(), "60000"});

  // Only the calls on the old version's path are traced, and so injected.
  // The first open tells whether the delivery is the old version itself.
  // Then each attempt opens the old version twice: to hold it alone while it
  // is removed, and then for the look, which takes the fault.
  const TTracedRun traced = folder.RunTraced(OnlyCallsOn(
      folder.ProgramPath(),
      {"-e", "inject=openat:error=" + fault.Error + ":when=3.." + std::to_string(2 * fault.FailingCalls + 1) + "+2"}));
  ASSERT_TRUE(Injected(traced)) << "the fault was never injected:\n" << traced.Trace;

  ExpectOutcome(folder, traced.Result, fault.Notice);
  EXPECT_EQ(CallTimes(traced, "openat", '"' + folder.ProgramPath() + "\", O_WRONLY").size(),
            static_cast<std::size_t>(fault.Attempts));
}

INSTANTIATE_TEST_SUITE_P(Faults, WriteOpenFault, ::testing::ValuesIn(WriteOpenFaults()), [](const auto &info) {
  return info.param.Error + "_" + std::to_string(info.param.FailingCalls) +
         (info.param.OldVersionRuns ? "_Running" : "");
});

// The folder is locked before anything else is looked at. Where its lock
// file cannot be made because the folder may not be written, the run goes on
// without one, as it can change nothing there.
struct TLockFault {
  std::string Call;
  std::string Error;
  std::size_t LockCalls;
  int When = 1; // which call on the folder fails
};

void PrintTo(const TLockFault &fault, std::ostream *out) { *out << fault.Call << ' ' << fault.Error; }

const TLockFault LockFaults[] = {
    // The folder's first open is the one the utility works through.
    {"openat", "EACCES", 0, 2},
    {"openat", "EROFS", 0, 2},
};

void DropTracersNote(std::string &output) {
  const std::size_t lineEnd = output.find('\n');
  if (output.substr(0, lineEnd).find("strace: Requested path") != std::string::npos)
    output.erase(0, lineEnd + 1);
}

class LockFault : public ::testing::TestWithParam<TLockFault> {};

TEST_P(LockFault, TheUpgradeGoesOnWithoutTheLock) {
  const TLockFault &fault = GetParam();
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();

  // Only the calls on the folder are traced, and so injected. The utility
  // names the folder with its final slash, and strace notes on standard
  // error that it takes that name for the folder's.
  const std::string dir = folder.Dir().string() + "/";
  TTracedRun traced = folder.RunTraced(
      {"-P", dir, "-e", "inject=" + fault.Call + ":error=" + fault.Error + ":when=" + std::to_string(fault.When)});
  ASSERT_TRUE(Injected(traced)) << "the fault was never injected:\n" << traced.Trace;
  DropTracersNote(traced.Result.StandardError);

  ExpectOutcome(folder, traced.Result, std::nullopt);
  EXPECT_EQ(CallTimes(traced, "fcntl", "F_OFD_SETLK").size(), fault.LockCalls) << traced.Trace;
}

INSTANTIATE_TEST_SUITE_P(Faults, LockFault, ::testing::ValuesIn(LockFaults),
                         [](const auto &info) { return info.param.Call + "_" + info.param.Error; });

// An old version that does not run is opened for writing before each
// removal, to ask whether it runs; with every removal refused, it has been
// opened 20 times and is as it was.
TEST(RemovalRefusedEveryTime, LeavesTheOldVersionOpenedForWritingInEveryAttemptAsItWas) {
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  const TFileState before = StateOf(folder.ProgramPath());

  const TTracedRun traced = folder.RunTraced({"-e", "trace=openat,unlinkat", "-e", "inject=unlinkat:error=EBUSY"});

  EXPECT_EQ(traced.Result.StandardError, NoticeLine(TNotice::OldVersionNotDeleted, folder.ProgramPath()));
  const std::string writeOpen = '"' + folder.ProgramPath() + "\", O_WRONLY";
  EXPECT_EQ(std::count_if(traced.Calls.begin(), traced.Calls.end(),
                          [&](const TTracedCall &call) {
                            return call.Name == "openat" && call.Line.find(writeOpen) != std::string::npos &&
                                   call.Line.find("= -1") == std::string::npos;
                          }),
            AttemptsPerOperation);
  EXPECT_EQ(StateOf(folder.ProgramPath()), before);
}

} // namespace
