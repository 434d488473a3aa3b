// The Windows executable's boxes as a user meets them under Wine: real
// windows on a virtual display of their own, framed by a window manager so
// that their captions show in title bars, pictured, and closed from the
// keyboard.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "box_picture.h"
#include "display_suite.h"
#include "wine_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string RefusedTimersPath = REFUSED_TIMERS_PATH;

// Whether the wineserver gives the utility its timer, the first thing it needs.
enum class TWineTimers { Available, Refused };

struct TWineBoxCase {
  const char *Name;
  TWineTimers Timers;
  const char *Title;
  TColourTest IconColour;
  TColourTest OtherIconColour;
  const char *Picture; // the file the box's picture goes to
};

void PrintTo(const TWineBoxCase &box, std::ostream *out) { *out << box.Name; }

class WineBoxOnDisplay : public TDisplaySuite<testing::TestWithParam<TWineBoxCase>> {
protected:
  std::vector<std::string> OnDisplay(TWineTimers timers) const {
    // This display, with its window manager, instead of the session's.
    std::vector<std::string> environment = WineEnvironment();
    std::erase_if(environment, [](const std::string &entry) { return entry.rfind("DISPLAY=", 0) == 0; });
    environment.push_back("DISPLAY=" + Server->Display());
    if (timers == TWineTimers::Refused)
      environment.push_back("LD_PRELOAD=" + RefusedTimersPath);
    return environment;
  }

  // Presses Enter in the box until the utility ends; its exit status, or
  // nothing when it never ends. A box that Wine has only just mapped may not
  // take keys yet, so Enter is pressed again while the box stays open. Once
  // the box is gone, a Wine process takes seconds to end on a busy machine.
  std::optional<int> CloseWithEnter(const std::string &window, TWineProcess &utility) const {
    for (int press = 0; press < 5; ++press) {
      if (!Server->PressKey(window, "Return"))
        break;
      if (const std::optional<int> status = utility.Wait(std::chrono::seconds(3)))
        return status;
    }
    return utility.Wait(std::chrono::seconds(30));
  }
};

TEST_P(WineBoxOnDisplay, ShowsItsCaptionInATitleBarAndItsIconAndEndsWithStatusZeroOnceClosedWithEnter) {
  const TWineBoxCase &box = GetParam();
  const TWineFolder folder; // no Varnica.new: notice 1, unless start-up fails first
  TWineProcess utility(WineCommand(folder.Utility()), OnDisplay(box.Timers), folder.Scratch().Path());

  const std::string window = Server->FindWindow(box.Title);
  ASSERT_FALSE(window.empty()) << "no window titled \"" << box.Title << "\" appeared";
  EXPECT_TRUE(Server->HasTitleBar(window)) << "the window manager gave the box no title bar";
  const std::string picture = PictureWithIcon(*Server, window, box.IconColour);
  EXPECT_FALSE(picture.empty()) << "the box never showed its icon";
  EXPECT_LT(CountPixels(picture, box.OtherIconColour), IconPixels) << "the box shows the other kind's icon";
  WriteFile(fs::path(BOX_PICTURES_DIR) / box.Picture, Server->Capture(window, "png"));

  EXPECT_EQ(CloseWithEnter(window, utility), 0) << "Enter did not close the box, or the exit status was not 0";
}

INSTANTIATE_TEST_SUITE_P(WineBoxes, WineBoxOnDisplay,
                         testing::Values(TWineBoxCase{"NoticeClosedByEnter", TWineTimers::Available, "Software Update",
                                                      IsAmber, IsRed, "notice-box-windows.png"},
                                         TWineBoxCase{"ErrorBoxClosedByEnter", TWineTimers::Refused,
                                                      "Varnica Upgrade Utility", IsRed, IsAmber,
                                                      "error-box-windows.png"}),
                         [](const testing::TestParamInfo<TWineBoxCase> &info) { return std::string(info.param.Name); });

} // namespace
