// A delivery that another process holds open when the utility starts (a
// virus scanner, a backup or sync tool, the old version that wrote it),
// with each kind of sharing: the open for its flush is refused, and each
// refusal is a failed attempt of the removal, paced like the others and
// within the same 20. The upgrade completes once the holder closes; notice
// 2 comes only after the 20 attempts when it never does.

#include <gtest/gtest.h>

#include <ostream>

#include "folder_watch.h"
#include "wine_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TClock = TFolderWatch::TClock;

namespace {

struct THolding {
  const char *Case;
  const char *Sharing; // as the fixture names it
};

const THolding Holdings[] = {
    {"SharingRead", "read"},
    {"SharingReadAndDelete", "read+delete"},
    {"SharingNothing", "none"},
    {"WriterSharingEverything", "writer"},
};

void PrintTo(const THolding &holding, std::ostream *out) { *out << holding.Case; }

class HeldDeliveryUnderWine : public testing::TestWithParam<THolding> {
protected:
  HeldDeliveryUnderWine() {
    FFolder.PlaceOldVersion();
    FFolder.DeliverNewVersion();
    const fs::path ready = FFolder.Scratch() / "held";
    FHolder =
        std::make_unique<TWineProcess>(WineCommand(HoldingDeliveryPath, {FFolder.NewVersionPath(), GetParam().Sharing,
                                                                         WindowsPath(ready), WindowsPath(Release())}),
                                       WineEnvironment(), FFolder.Scratch().Path());
    EXPECT_TRUE(WaitForFile(ready, 60s)) << "the holder did not open the delivery";
  }

  fs::path Release() const { return FFolder.Scratch() / "release"; }

  // The attempts to open the delivery, as the wineserver opens the file for
  // each: opens less than 50 ms apart are one attempt, and the attempts end
  // at the first gap of 1.5 s.
  static int AttemptsSeen(TFolderWatch &opens) {
    int attempts = 0;
    std::optional<TClock::time_point> last;
    auto timeout = 60000ms;
    while (const auto opened = opens.NextEvent("Varnica.new", timeout)) {
      if (!last || *opened - *last > 50ms)
        ++attempts;
      last = opened;
      timeout = 1500ms;
    }
    return attempts;
  }

  TWineFolder FFolder;
  std::unique_ptr<TWineProcess> FHolder;
};

TEST_P(HeldDeliveryUnderWine, ClosedAfterSomeAttemptsLetsTheUpgradeComplete) {
  TFolderWatch opens(FFolder.Dir(), IN_OPEN);
  const std::unique_ptr<TWineProcess> utility = FFolder.StartUtility();
  for (int attempt = 0; attempt < 3; ++attempt)
    ASSERT_TRUE(opens.NextEvent("Varnica.new", attempt == 0 ? 60s : 5s)) << "no attempt " << attempt + 1;
  EXPECT_EQ(FFolder.Holds("Varnica.exe"), OldVersionHeld) << "removed before the delivery was flushed";
  WriteFile(Release(), "");
  EXPECT_EQ(FHolder->Wait(), 0);

  EXPECT_EQ(utility->Wait(), 0);
  EXPECT_FALSE(ReadRecord(FFolder.Record()).empty()) << "the new version was not started";
  EXPECT_EQ(FFolder.Holds("Varnica.exe"), NewVersionHeld);
  EXPECT_EQ(FFolder.Holds("Varnica.new"), TWineFolder::Nothing);
}

TEST_P(HeldDeliveryUnderWine, NeverClosedGivesNoticeTwoAfterTwentyAttempts) {
  TFolderWatch opens(FFolder.Dir(), IN_OPEN);
  int attempts = 0;
  const TNoticeRun run = FFolder.RunReadingNotice([&](const TWineProcess &) { attempts = AttemptsSeen(opens); });

  ExpectNotice(run, TNotice::OldVersionNotDeleted, FFolder.ProgramPath());
  EXPECT_EQ(attempts, 20) << "attempts to open the delivery";
  EXPECT_EQ(FFolder.Holds("Varnica.exe"), OldVersionHeld);
  EXPECT_EQ(FFolder.Holds("Varnica.new"), NewVersionHeld);
  EXPECT_FALSE(fs::exists(FFolder.Record())) << "a version was started";
}

INSTANTIATE_TEST_SUITE_P(Holdings, HeldDeliveryUnderWine, testing::ValuesIn(Holdings),
                         [](const testing::TestParamInfo<THolding> &info) { return info.param.Case; });

} // namespace
