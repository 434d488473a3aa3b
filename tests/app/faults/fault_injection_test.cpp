// Each system call of the exchange and of the start failing with each kind
// of error the system can give: the removal and the rename are retried up to
// 20 times with a pause after each failure, a failed start is told apart by
// the design's own error numbers, and every run ends with status 0 and the
// files the outcome calls for.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "upgrade_folder.h"

namespace {

constexpr int AttemptsPerOperation = 20;
// A pause lasts from one to three ticks of 100 ms.
constexpr double ShortestPause = 0.080; // seconds
constexpr double LongestPause = 0.600;

struct TFault {
  std::string Call;
  std::string Error;
  int FailingCalls = 1;
  bool NewVersionExecutable = true;
  std::optional<TNotice> Notice; // none: the new version is started
};

void PrintTo(const TFault &fault, std::ostream *out) {
  *out << fault.Call << ' ' << fault.Error << " x" << fault.FailingCalls;
}

std::string TestName(const TFault &fault) {
  return fault.Call + "_" + fault.Error + "_" + std::to_string(fault.FailingCalls);
}

bool IsExchange(const TFault &fault) { return fault.Call == "unlink" || fault.Call == "renameat2"; }

// Whatever makes a removal or a rename fail, the next attempt may succeed;
// only when all 20 fail is the exchange given up.
std::vector<TFault> ExchangeFaults() {
  std::vector<TFault> faults;
  for (const char *call : {"unlink", "renameat2"}) {
    const TNotice givenUp = call == std::string("unlink") ? TNotice::OldVersionNotDeleted : TNotice::NewVersionNotRenamed;
    for (const char *error : {"EACCES", "EBUSY", "EPERM", "EROFS"})
      for (const int failing : {1, AttemptsPerOperation - 1, AttemptsPerOperation})
        faults.push_back({call, error, failing, true,
                          failing == AttemptsPerOperation ? std::optional(givenUp) : std::nullopt});
    faults.push_back({call, "EBUSY", 5, true, std::nullopt});
  }
  return faults;
}

// The start maps the system's errors onto the design's numbers (2, 8, 42,
// and 21 for all others), never passing a Linux errno through: ENOEXEC is 8,
// ENODEV 19 and ENOTDIR 20 on Linux, which would read as other notices.
// strace never injects into the utility's own start, only into the new
// version's.
std::vector<TFault> StartFaults() {
  return {
      {"execve", "ENOENT", 1, true, TNotice::PathNotFound},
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
      // Without the execute permission the file cannot be started.
      {"chmod", "EPERM", 1, false, TNotice::ExecFormatError},
  };
}

std::vector<TFault> AllFaults() {
  std::vector<TFault> faults = ExchangeFaults();
  for (TFault &fault : StartFaults())
    faults.push_back(fault);
  return faults;
}

void ExpectPaused(double from, double to) {
  EXPECT_GT(to - from, ShortestPause);
  EXPECT_LT(to - from, LongestPause);
}

class Fault : public ::testing::TestWithParam<TFault> {
protected:
  void SetUp() override {
    FFolder.PlaceOldVersion();
    FFolder.DeliverNewVersion(GetParam().NewVersionExecutable ? 0755 : 0644);
  }

  std::string Injection() const {
    const TFault &fault = GetParam();
    return "inject=" + fault.Call + ":error=" + fault.Error + ":when=1.." + std::to_string(fault.FailingCalls);
  }

  // The path the notice names.
  std::string NamedPath(TNotice notice) const {
    return notice == TNotice::NewVersionNotRenamed ? FFolder.NewVersionPath() : FFolder.ProgramPath();
  }

  void ExpectFiles(const std::vector<std::string> &entries, const std::string &atProgram,
                   const std::string &atNewVersion) const {
    EXPECT_EQ(FFolder.Entries(), entries);
    EXPECT_EQ(FFolder.Held("Varnica.exe"), atProgram);
    EXPECT_EQ(FFolder.Held("Varnica.new"), atNewVersion);
  }

  // As the outcomes of an upgrade run say.
  void ExpectFilesAfter(std::optional<TNotice> notice) const {
    if (notice == TNotice::OldVersionNotDeleted)
      ExpectFiles({"Varnica.exe", "Varnica.new", "Varnica_Upgrade_Utility.exe"}, OldVersion(), NewVersion());
    else if (notice == TNotice::NewVersionNotRenamed)
      ExpectFiles({"Varnica.new", "Varnica_Upgrade_Utility.exe"}, TUpgradeFolder::Nothing, NewVersion());
    else
      ExpectFiles({"Varnica.exe", "Varnica_Upgrade_Utility.exe"}, NewVersion(), TUpgradeFolder::Nothing);
  }

  // A failed removal or rename is tried again after a pause, until one
  // succeeds or 20 have failed; after the 20th the pause is waited out too,
  // before the notice. What follows that last pause includes loading the
  // toolkit for the box, which takes as long as the machine lets it.
  void ExpectPacedAttempts(const TTracedRun &run) const {
    const TFault &fault = GetParam();
    const std::string path = fault.Call == "unlink" ? FFolder.ProgramPath() : FFolder.NewVersionPath();
    const std::vector<double> attempts = CallTimes(run, fault.Call, '"' + path + '"');
    ASSERT_EQ(attempts.size(), static_cast<std::size_t>(std::min(fault.FailingCalls + 1, AttemptsPerOperation)));
    for (std::size_t i = 1; i < attempts.size(); ++i) {
      SCOPED_TRACE("pause before attempt " + std::to_string(i + 1));
      ExpectPaused(attempts[i - 1], attempts[i]);
    }
    if (fault.Notice) {
      const std::vector<double> notice = CallTimes(run, "write", "Software Update");
      ASSERT_FALSE(notice.empty());
      EXPECT_GT(notice.front() - attempts.back(), ShortestPause) << "no pause after the last attempt";
    }
  }

  TUpgradeFolder FFolder;
};

TEST_P(Fault, EndsWithTheNoticeAndTheFilesOfItsOutcome) {
  const TFault &fault = GetParam();
  const TTracedRun traced = FFolder.RunTraced({"-e", Injection()});
  ASSERT_NE(traced.Trace.find("(INJECTED)"), std::string::npos) << "the fault was never injected:\n"
                                                                 << traced.Trace;

  const TRunResult &run = traced.Result;
  ASSERT_TRUE(run.Exited) << run.StandardError;
  EXPECT_EQ(run.ExitStatus, 0);
  if (fault.Notice)
    EXPECT_EQ(run.StandardError, NoticeLine(*fault.Notice, NamedPath(*fault.Notice)));
  else {
    EXPECT_EQ(run.StandardError, "");
    EXPECT_EQ(ReadStartRecord(FFolder.Record()).Arguments, std::vector<std::string>{FFolder.ProgramPath()});
  }
  ExpectFilesAfter(fault.Notice);
  if (IsExchange(fault))
    ExpectPacedAttempts(traced);
}

INSTANTIATE_TEST_SUITE_P(Faults, Fault, ::testing::ValuesIn(AllFaults()),
                         [](const auto &info) { return TestName(info.param); });

// An old version that does not run is opened for writing before each
// removal, to ask whether it runs; with every removal refused, it has been
// opened 20 times and is as it was.
TEST(RemovalRefusedEveryTime, LeavesTheOldVersionOpenedTwentyTimesForWritingAsItWas) {
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  const TFileState before = StateOf(folder.ProgramPath());

  const TTracedRun traced = folder.RunTraced({"-e", "trace=openat,unlink", "-e", "inject=unlink:error=EBUSY"});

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
