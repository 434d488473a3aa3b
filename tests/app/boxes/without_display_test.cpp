// Without a display no box can be shown: the caption and the text go to
// standard error instead, and the run ends as it would after a box.
#include <gtest/gtest.h>

#include <chrono>

#include "run.h"
#include "scratch.h"
#include "utility_runs.h"

namespace fs = std::filesystem;

namespace {

const std::string OldVersion = "old version of the application";
const std::string NewVersion = "new version of the application";

struct TConsoleCase {
  const char *Name;
  bool Delivered; // a new version lies beside the utility
  TTimers Timers;
  std::string (*ExpectedError)(const fs::path &dir);
};

void PrintTo(const TConsoleCase &run, std::ostream *out) { *out << run.Name; }

class BoxWithoutDisplay : public testing::TestWithParam<TConsoleCase> {
protected:
  TScratchDir Scratch;
};

TEST_P(BoxWithoutDisplay, WritesCaptionAndTextToStandardErrorTouchesNothingAndEndsWithStatusZero) {
  const TConsoleCase &run = GetParam();
  const fs::path utility = Scratch.InstallUtility("app");
  Scratch.Write("app/Varnica.exe", OldVersion, 0755);
  if (run.Delivered)
    Scratch.Write("app/Varnica.new", NewVersion, 0755);
  const std::vector<std::string> before = Scratch.Entries("app");

  TRunOptions options;
  // Far more than the run needs; a box that waits for a user would outlast it.
  options.Timeout = std::chrono::seconds(20);
  const TRunResult result = ::Run(UtilityCommand(utility, run.Timers), options);

  EXPECT_TRUE(result.Exited) << (result.TimedOut ? "still running: it waits for a box nobody sees" : "killed");
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_EQ(result.StandardError, run.ExpectedError(utility.parent_path()));
  EXPECT_EQ(result.StandardOutput, "");
  EXPECT_EQ(Scratch.Entries("app"), before);
  EXPECT_EQ(Scratch.Read("app/Varnica.exe"), OldVersion);
  if (run.Delivered) {
    EXPECT_EQ(Scratch.Read("app/Varnica.new"), NewVersion);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, BoxWithoutDisplay,
    testing::Values(TConsoleCase{"NoticeOfMissingNewVersion", false, TTimers::Available,
                                 [](const fs::path &dir) {
                                   return "Software Update: The Varnica upgrade program '" +
                                          (dir / "Varnica.new").string() + "' does not exist !!!\n";
                                 }},
                    // The title is the caption, and the message gains its full stop.
                    TConsoleCase{"ErrorBoxOfNoTimer", true, TTimers::Exhausted,
                                 [](const fs::path &) {
                                   return std::string("Varnica Upgrade Utility: Not enough timers available.\n");
                                 }}),
    [](const testing::TestParamInfo<TConsoleCase> &info) { return std::string(info.param.Name); });

} // namespace
