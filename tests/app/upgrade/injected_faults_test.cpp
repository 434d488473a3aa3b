// Failures that a test cannot provoke at will, injected by strace into the
// utility's system calls: a start that fails, and a removal or a rename that
// fails a number of times, with the pauses between the attempts.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "upgrade_folder.h"

namespace {

const std::vector<std::string> ExchangedEntries = {"Varnica.exe", "Varnica_Upgrade_Utility.exe"};

// --- The start of the new version fails ---------------------------------------

struct TStartFault {
  const char *Name;
  std::string Injection;
  // Only the execve of the new version, not the utility's own start.
  bool OnTheProgramOnly;
  std::string Reason;
};

void PrintTo(const TStartFault &fault, std::ostream *out) { *out << fault.Name; }

class StartFault : public ::testing::TestWithParam<TStartFault> {};

TEST_P(StartFault, GivesItsNoticeWithTheExchangeDone) {
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  const std::string delivered = folder.DeliverNewVersion();
  std::vector<std::string> strace = {"-e", "inject=" + GetParam().Injection};
  if (GetParam().OnTheProgramOnly)
    strace.insert(strace.begin(), {"-P", folder.ProgramPath()});

  const TTracedRun traced = RunTraced(folder, strace);

  EXPECT_EQ(traced.Result.StandardError, StartFailedNotice(folder.ProgramPath(), GetParam().Reason));
  EXPECT_TRUE(traced.Result.Exited);
  EXPECT_EQ(traced.Result.ExitStatus, 0);
  EXPECT_EQ(folder.Entries(), ExchangedEntries);
  EXPECT_EQ(folder.Read("Varnica.exe"), delivered);
}

// The start's failures read in the runtime library's numbering: an
// exhausted process table is its error 42, which has no notice of its own.
INSTANTIATE_TEST_SUITE_P(
    Faults, StartFault,
    ::testing::Values(TStartFault{"ProgramNotFound", "execve:error=ENOENT", true, "Path or File Name Not Found"},
                      TStartFault{"NoMemory", "execve:error=ENOMEM", true, "Not Enough Memory"},
                      TStartFault{"NoProcessSlot", "clone,clone3:error=EAGAIN", false, "Unknown Error [42]"}),
    [](const auto &info) { return std::string(info.param.Name); });

// --- A removal or a rename that fails k times ----------------------------------

constexpr int AttemptsPerOperation = 20;
constexpr double ShortestPause = 0.080; // seconds
constexpr double LongestPause = 0.600;

// Traces the attempts and the notice's write; `when` limits the failures.
TTracedRun RunFailing(const TUpgradeFolder &folder, const std::string &syscall, const std::string &when = "") {
  return RunTraced(folder, {"-e", "trace=unlink,renameat2,write", "-e", "inject=" + syscall + ":error=EBUSY" + when});
}

// A pause lasts from one to three ticks of 100 ms.
void ExpectPaused(double from, double to) {
  EXPECT_GT(to - from, ShortestPause);
  EXPECT_LT(to - from, LongestPause);
}

void ExpectAPauseBetweenEachTwo(const std::vector<double> &attempts) {
  for (std::size_t i = 1; i < attempts.size(); ++i) {
    SCOPED_TRACE("pause before attempt " + std::to_string(i + 1));
    ExpectPaused(attempts[i - 1], attempts[i]);
  }
}

struct TRepeatedFault {
  std::string Syscall;
  int Failures;
};

void PrintTo(const TRepeatedFault &fault, std::ostream *out) {
  *out << fault.Syscall << " fails " << fault.Failures << " times";
}

class FailingSomeTimes : public ::testing::TestWithParam<TRepeatedFault> {};

TEST_P(FailingSomeTimes, SucceedsAtTheNextAttemptAfterAPauseForEachFailure) {
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  const std::string delivered = folder.DeliverNewVersion();

  const TTracedRun traced = RunFailing(folder, GetParam().Syscall, ":when=1.." + std::to_string(GetParam().Failures));

  EXPECT_EQ(traced.Result.StandardError, "");
  EXPECT_EQ(traced.Result.ExitStatus, 0);
  EXPECT_EQ(folder.Entries(), ExchangedEntries);
  EXPECT_EQ(folder.Read("Varnica.exe"), delivered);
  const std::vector<double> attempts = CallTimes(traced, GetParam().Syscall);
  EXPECT_EQ(attempts.size(), static_cast<std::size_t>(GetParam().Failures + 1));
  ExpectAPauseBetweenEachTwo(attempts);
}

INSTANTIATE_TEST_SUITE_P(Faults, FailingSomeTimes,
                         ::testing::Values(TRepeatedFault{"unlink", 1}, TRepeatedFault{"unlink", 5},
                                           TRepeatedFault{"unlink", 19}, TRepeatedFault{"renameat2", 1},
                                           TRepeatedFault{"renameat2", 5}, TRepeatedFault{"renameat2", 19}),
                         [](const auto &info) {
                           return info.param.Syscall + "Fails" + std::to_string(info.param.Failures);
                         });

struct TExhaustedFault {
  std::string Syscall;
  // What the folder holds afterwards, and the notice for its paths.
  std::vector<std::string> Entries;
  std::string (*Notice)(const TUpgradeFolder &folder);
};

void PrintTo(const TExhaustedFault &fault, std::ostream *out) { *out << fault.Syscall << " always fails"; }

class FailingEveryTime : public ::testing::TestWithParam<TExhaustedFault> {};

TEST_P(FailingEveryTime, WaitsOutTheLastPauseBeforeItsNotice) {
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();

  const TTracedRun traced = RunFailing(folder, GetParam().Syscall);

  EXPECT_EQ(traced.Result.StandardError, GetParam().Notice(folder));
  EXPECT_EQ(traced.Result.ExitStatus, 0);
  EXPECT_EQ(folder.Entries(), GetParam().Entries);
  const std::vector<double> attempts = CallTimes(traced, GetParam().Syscall);
  ASSERT_EQ(attempts.size(), static_cast<std::size_t>(AttemptsPerOperation));
  ExpectAPauseBetweenEachTwo(attempts);
  const std::vector<double> notice = CallTimes(traced, "write", "Software Update");
  ASSERT_FALSE(notice.empty());
  SCOPED_TRACE("pause after the last attempt");
  ExpectPaused(attempts.back(), notice.front());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailingEveryTime,
    ::testing::Values(
        TExhaustedFault{"unlink",
                        {"Varnica.exe", "Varnica.new", "Varnica_Upgrade_Utility.exe"},
                        [](const TUpgradeFolder &f) { return OldVersionNotDeletedNotice(f.ProgramPath()); }},
        TExhaustedFault{"renameat2",
                        {"Varnica.new", "Varnica_Upgrade_Utility.exe"},
                        [](const TUpgradeFolder &f) { return NewVersionNotRenamedNotice(f.NewVersionPath()); }}),
    [](const auto &info) { return info.param.Syscall; });

// --- The removal's write open changes nothing ---------------------------------

// An old version that does not run is opened for writing before each
// removal, to ask whether it runs; with every removal refused, it has been
// opened 20 times and is as it was.
TEST(RemovalRefusedEveryTime, LeavesTheOldVersionOpenedTwentyTimesForWritingAsItWas) {
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  const TFileState before = StateOf(folder.ProgramPath());

  const TTracedRun traced = RunTraced(folder, {"-e", "trace=openat,unlink", "-e", "inject=unlink:error=EBUSY"});

  EXPECT_EQ(traced.Result.StandardError, OldVersionNotDeletedNotice(folder.ProgramPath()));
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
