// Without a display no box can be shown: the caption and the text go to
// standard error instead, and the run ends as it would after a box.
#include <gtest/gtest.h>

#include <chrono>

#include "run.h"
#include "upgrade_folder.h"
#include "utility_runs.h"

namespace {

struct TConsoleCase {
  const char *Name;
  bool Delivered; // a new version lies beside the utility
  TTimers Timers;
  TChildSignals ChildSignals;
  std::string (*ExpectedError)(const TUpgradeFolder &folder);
};

std::string MissingNewVersionLine(const TUpgradeFolder &folder) {
  return NoticeLine(TNotice::NewVersionMissing, folder.NewVersionPath());
}

void PrintTo(const TConsoleCase &run, std::ostream *out) { *out << run.Name; }

class BoxWithoutDisplay : public testing::TestWithParam<TConsoleCase> {
protected:
  TUpgradeFolder Folder;
};

TEST_P(BoxWithoutDisplay, WritesCaptionAndTextToStandardErrorTouchesNothingAndEndsWithStatusZero) {
  const TConsoleCase &run = GetParam();
  Folder.PlaceOldVersion();
  if (run.Delivered)
    Folder.DeliverNewVersion();
  const std::vector<std::string> before = Folder.Entries();

  TRunOptions options;
  // Far more than the run needs; a box that waits for a user would outlast it.
  options.Timeout = std::chrono::seconds(20);
  const TRunResult result = ::Run(UtilityCommand(Folder.Utility(), run.Timers, run.ChildSignals), options);

  EXPECT_TRUE(result.Exited) << (result.TimedOut ? "still running: it waits for a box nobody sees" : "killed");
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_EQ(result.StandardError, run.ExpectedError(Folder));
  EXPECT_EQ(result.StandardOutput, "");
  EXPECT_EQ(Folder.Entries(), before);
  EXPECT_EQ(Folder.Held("Varnica.exe"), OldVersion());
  if (run.Delivered) {
    EXPECT_EQ(Folder.Held("Varnica.new"), NewVersion());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, BoxWithoutDisplay,
    testing::Values(TConsoleCase{"NoticeOfMissingNewVersion", false, TTimers::Available, TChildSignals::Default,
                                 MissingNewVersionLine},
                    // One line, neither none nor two, whatever the launcher left of SIGCHLD.
                    TConsoleCase{"NoticeOfMissingNewVersionWithChildSignalsIgnored", false, TTimers::Available,
                                 TChildSignals::Ignored, MissingNewVersionLine},
                    // The title is the caption, and the message gains its full stop.
                    TConsoleCase{"ErrorBoxOfNoTimer", true, TTimers::Exhausted, TChildSignals::Default,
                                 [](const TUpgradeFolder &) {
                                   return std::string("Varnica Upgrade Utility: Not enough timers available.\n");
                                 }}),
    [](const testing::TestParamInfo<TConsoleCase> &info) { return std::string(info.param.Name); });

} // namespace
