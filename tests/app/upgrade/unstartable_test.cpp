// A delivered file that is there but cannot be started, because what it
// needs to run is missing further down than the checks look: the system says
// "no such file", yet the program itself was found, so the notice is the
// exec format error, not "not found".
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "upgrade_folder.h"

namespace {

struct TUnstartable {
  const char *Name;
  std::string (*Content)();
};

void PrintTo(const TUnstartable &delivered, std::ostream *out) { *out << delivered.Name; }

class Unstartable : public ::testing::TestWithParam<TUnstartable> {
protected:
  Unstartable() {
    folder.PlaceOldVersion();
    folder.DeliverFile(delivered, 0755);
  }

  void ExpectExecFormatErrorWithTheExchangeDone(const TRunResult &run) const {
    EXPECT_EQ(run.StandardError, NoticeLine(TNotice::ExecFormatError, folder.ProgramPath()));
    EXPECT_TRUE(run.Exited);
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"Varnica.exe", "Varnica_Upgrade_Utility.exe"}));
    EXPECT_EQ(folder.Held("Varnica.exe"), delivered);
  }

  const TUpgradeFolder folder;
  const std::string delivered = GetParam().Content();
};

TEST_P(Unstartable, GivesTheExecFormatErrorWithTheExchangeDone) {
  ExpectExecFormatErrorWithTheExchangeDone(folder.RunUtility());
}

// There the new version would take the utility's place: the failure of that
// start reads as the failure of a start beside it.
TEST_P(Unstartable, AsTheFirstOfItsPidNamespaceGivesTheSameNotice) {
  const std::string why = WhyNoPidNamespace();
  if (!why.empty())
    GTEST_SKIP() << why;
  ExpectExecFormatErrorWithTheExchangeDone(RunAsFirstOfPidNamespace({folder.Utility().string()}));
}

INSTANTIATE_TEST_SUITE_P(Start, Unstartable,
                         ::testing::Values(
                             // The interpreter is there and may be executed, but needs a loader that is not.
                             TUnstartable{"ScriptWhoseInterpreterCannotStart",
                                          [] { return std::string("#!" MISSING_LOADER_PATH "\nexit 0\n"); }}),
                         [](const auto &info) { return std::string(info.param.Name); });

} // namespace
