// The boxes as a user meets them: real windows on a virtual display, found by
// their titles and closed from the keyboard.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

#include "display_suite.h"
#include "run.h"
#include "scratch.h"
#include "utility_runs.h"

namespace fs = std::filesystem;

namespace {

struct TRgb {
  std::uint8_t Red, Green, Blue;
};

// The themed icons' colours: the amber of the warning triangle, the red of
// the error disc. Text, frame and button are greys, which neither matches.
bool IsAmber(TRgb p) { return p.Red >= 200 && p.Green >= 100 && p.Green <= 220 && p.Blue <= 90 && p.Red - p.Green >= 40; }
bool IsRed(TRgb p) { return p.Red >= 180 && p.Green <= 90 && p.Blue <= 90; }

using TColourTest = bool (*)(TRgb);

std::size_t CountPixels(const std::string &rgb, TColourTest matches) {
  std::size_t count = 0;
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
    count += matches({static_cast<std::uint8_t>(rgb[i]), static_cast<std::uint8_t>(rgb[i + 1]),
                      static_cast<std::uint8_t>(rgb[i + 2])}) ? 1 : 0;
  return count;
}

// An icon of 48 pixels square shows far more of its colour than this; stray
// pixels of anti-aliased text never come near it.
constexpr std::size_t IconPixels = 200;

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

  // The window's picture once it shows its icon; empty when it never does.
  std::string PictureWithIcon(const std::string &window, TColourTest iconColour) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string rgb = Server->Capture(window, "rgb");
      if (CountPixels(rgb, iconColour) >= IconPixels)
        return rgb;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
  }

  TScratchDir Scratch;
};

TEST_P(BoxOnDisplay, ShowsItsIconAndEndsWithStatusZeroOnceClosedFromTheKeyboard) {
  const TBoxCase &box = GetParam();
  const fs::path utility = Scratch.InstallUtility();
  TBackgroundRun run(UtilityCommand(utility, box.Timers, box.ChildSignals), OnDisplay());

  const std::string window = Server->FindWindow(box.Title);
  ASSERT_FALSE(window.empty()) << "no window titled \"" << box.Title << "\" appeared";
  const std::string picture = PictureWithIcon(window, box.IconColour);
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

INSTANTIATE_TEST_SUITE_P(
    Boxes, BoxOnDisplay,
    testing::Values(
        TBoxCase{"NoticeClosedByEnter", TTimers::Available, TChildSignals::Default, "Software Update", IsAmber, IsRed,
                 "Return", "notice-box.png"},
        TBoxCase{"NoticeClosedByEscape", TTimers::Available, TChildSignals::Default, "Software Update", IsAmber, IsRed,
                 "Escape", nullptr},
        TBoxCase{"ErrorBoxClosedByEnter", TTimers::Exhausted, TChildSignals::Default, "Varnica Upgrade Utility", IsRed,
                 IsAmber, "Return", "error-box.png"},
        // A box seen and closed is shown, whatever the launcher left of SIGCHLD.
        TBoxCase{"NoticeClosedByEnterWithChildSignalsIgnored", TTimers::Available, TChildSignals::Ignored,
                 "Software Update", IsAmber, IsRed, "Return", nullptr}),
    [](const testing::TestParamInfo<TBoxCase> &info) { return std::string(info.param.Name); });

} // namespace
