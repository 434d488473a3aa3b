// The boxes as a user meets them: real windows on a virtual display, found by
// their titles and closed from the keyboard.
#include <gtest/gtest.h>

#include <future>

#include "box_picture.h"
#include "display_suite.h"
#include "run.h"
#include "scratch.h"
#include "utility_runs.h"

namespace fs = std::filesystem;

namespace {

// Runs a program on a thread of its own, so that the test can work the box
// that the program waits on.
class TBackgroundRun {
public:
  TBackgroundRun(std::vector<std::string> arguments, TRunOptions options)
      : FResult(std::async(std::launch::async, [arguments = std::move(arguments), options = std::move(options)] {
          return Run(arguments, options);
        })) {}
  TRunResult Wait() { return FResult.get(); }

private:
  std::future<TRunResult> FResult;
};

struct TBoxCase {
  const char *Name;
  TTimers Timers;
  TChildSignals ChildSignals;
  const char *Title;
  TColourTest IconColour;
  TColourTest OtherIconColour;
  const char *Key;
  const char *Picture; // the file the box's picture goes to, or none
};

void PrintTo(const TBoxCase &box, std::ostream *out) { *out << box.Name; }

class BoxOnDisplay : public TDisplaySuite<testing::TestWithParam<TBoxCase>> {
protected:
  TRunOptions OnDisplay() const {
    TRunOptions options;
    options.Environment = WithGtkLeaksSuppressed(Server->Environment());
    return options;
  }

  TScratchDir Scratch;
};

TEST_P(BoxOnDisplay, ShowsItsIconAndEndsWithStatusZeroOnceClosedFromTheKeyboard) {
  const TBoxCase &box = GetParam();
  const fs::path utility = Scratch.InstallUtility();
  TBackgroundRun run(UtilityCommand(utility, box.Timers, box.ChildSignals), OnDisplay());

  const std::string window = Server->FindWindow(box.Title);
  ASSERT_FALSE(window.empty()) << "no window titled \"" << box.Title << "\" appeared";
  const std::string picture = PictureWithIcon(*Server, window, box.IconColour);
  EXPECT_FALSE(picture.empty()) << "the box never showed its icon";
  EXPECT_LT(CountPixels(picture, box.OtherIconColour), IconPixels) << "the box shows the other kind's icon";
  if (box.Picture != nullptr)
    WriteFile(fs::path(BOX_PICTURES_DIR) / box.Picture, Server->Capture(window, "png"));
  ASSERT_TRUE(Server->PressKey(window, box.Key));

  const TRunResult result = run.Wait();
  EXPECT_TRUE(result.Exited) << (result.TimedOut ? "still open: the key did not close the box" : "killed");
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_EQ(result.StandardError, "");
}

INSTANTIATE_TEST_SUITE_P(Boxes, BoxOnDisplay,
                         testing::Values(TBoxCase{"NoticeClosedByEnter", TTimers::Available, TChildSignals::Default,
                                                  "Software Update", IsAmber, IsRed, "Return", "notice-box.png"},
                                         TBoxCase{"NoticeClosedByEscape", TTimers::Available, TChildSignals::Default,
                                                  "Software Update", IsAmber, IsRed, "Escape", nullptr},
                                         TBoxCase{"ErrorBoxClosedByEnter", TTimers::Exhausted, TChildSignals::Default,
                                                  "Varnica Upgrade Utility", IsRed, IsAmber, "Return", "error-box.png"},
                                         // A box seen and closed is shown, whatever the launcher left of SIGCHLD.
                                         TBoxCase{"NoticeClosedByEnterWithChildSignalsIgnored", TTimers::Available,
                                                  TChildSignals::Ignored, "Software Update", IsAmber, IsRed, "Return",
                                                  nullptr}),
                         [](const testing::TestParamInfo<TBoxCase> &info) { return std::string(info.param.Name); });

} // namespace
