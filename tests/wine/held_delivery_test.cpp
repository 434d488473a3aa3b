// A delivery that another process holds open when the utility starts (a
// virus scanner, a backup or sync tool, the old version that wrote it),
// with each kind of sharing: the open for its flush is refused, and each
// refusal is a failed attempt of the removal, paced like the others and
// within the same 20. The open asks for what the rename needs, deletion
// among it, so a holder that would refuse the rename refuses it first,
// before the old version is touched. The upgrade completes once the holder
// closes; notice 2 comes only after the 20 attempts when it never does.
#include <gtest/gtest.h>

#include <ostream>

#include "folder_watch.h"
#include "pace.h"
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
    {"SharingReadAndWrite", "read+write"},
};

void PrintTo(const THolding &holding, std::ostream *out) { *out << holding.Case; }

// The attempts on the delivery, as the wineserver opens the file for each:
// opens less than 50 ms apart are one attempt, and the attempts end at the
// first gap of 1.5 s. `seen` is told the number of each attempt as it comes.
template <typename TSeen> int AttemptsSeen(TFolderWatch &opens, TSeen seen) {
  int attempts = 0;
  std::optional<TClock::time_point> last;
  auto timeout = 60000ms;
  while (const auto opened = opens.NextEvent("Varnica.new", timeout)) {
    if (!last || *opened - *last > 50ms)
      seen(++attempts);
    last = opened;
    timeout = 1500ms;
  }
  return attempts;
}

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

TEST_P(HeldDeliveryUnderWine, NeverClosedGivesNoticeTwoAfterEveryAttempt) {
  TFolderWatch opens(FFolder.Dir(), IN_OPEN);
  int attempts = 0;
  const TNoticeRun run =
      FFolder.RunReadingNotice([&](const TWineProcess &) { attempts = AttemptsSeen(opens, [](int) {}); });

  ExpectNotice(run, TNotice::OldVersionNotDeleted, FFolder.ProgramPath());
  EXPECT_EQ(attempts, AttemptsPerOperation) << "attempts to open the delivery";
  EXPECT_EQ(FFolder.Holds("Varnica.exe"), OldVersionHeld);
  EXPECT_EQ(FFolder.Holds("Varnica.new"), NewVersionHeld);
  EXPECT_FALSE(fs::exists(FFolder.Record())) << "a version was started";
}

INSTANTIATE_TEST_SUITE_P(Holdings, HeldDeliveryUnderWine, testing::ValuesIn(Holdings),
                         [](const testing::TestParamInfo<THolding> &info) { return info.param.Case; });

// A delivery whose flush failed is set aside, so that no later run installs
// it; a reader that takes it as soon as the flush lets go, sharing reading
// and writing but not deletion (an indexer), refuses that for as long as it
// holds it. The set-aside is awaited, paced, in the attempts left; the old
// version stays either way. The flush fails by an injected EIO, and the
// close of its descriptor (the second: the look at the program's headers
// closes the first), after the handle itself is gone, waits long enough for
// the reader to take the file.
struct TSetAsideHolder {
  const char *Case;
  bool LetsGo; // after some attempts of the set-aside
};

void PrintTo(const TSetAsideHolder &holder, std::ostream *out) { *out << holder.Case; }

class UnwrittenDeliveryHeldUnderWine : public testing::TestWithParam<TSetAsideHolder> {};

TEST_P(UnwrittenDeliveryHeldUnderWine, IsSetAsideOnceLetGoAndTheOldVersionStays) {
  TWineFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  const fs::path ready = folder.Scratch() / "held";
  const fs::path release = folder.Scratch() / "release";
  const fs::path trace = folder.Scratch() / "strace.txt";
  const std::vector<std::string> strace = {"/usr/bin/strace",
                                           "-f",
                                           "-o",
                                           trace.string(),
                                           "-P",
                                           folder.NewVersion().string(),
                                           "-e",
                                           "inject=fsync:error=EIO:when=1",
                                           "-e",
                                           "inject=close:delay_enter=3000000:when=1"};
  const fs::path flushing = folder.Scratch() / "flushing";
  const TWineProcess holder(WineCommand(HoldingDeliveryPath, {folder.NewVersionPath(), "read+write", WindowsPath(ready),
                                                              WindowsPath(release), WindowsPath(flushing)}),
                            WineEnvironment(), folder.Scratch().Path());
  TFolderWatch opens(folder.Dir(), IN_OPEN);
  int attempts = 0;
  const TNoticeRun run = folder.RunReadingNotice(
      [&](const TWineProcess &) {
        // The one open of the delivery holds it, judges it and flushes it.
        if (!opens.NextEvent("Varnica.new", 60s))
          return;
        WriteFile(flushing, "");
        if (!WaitForFile(ready, 60s))
          return;
        // What the flush and the reader opened before.
        while (opens.NextEvent(0ms)) {
        }
        attempts = AttemptsSeen(opens, [&](int attempt) {
          if (attempt == 3 && GetParam().LetsGo)
            WriteFile(release, "");
        });
      },
      strace);
  ASSERT_TRUE(fs::exists(ready)) << "the reader never took the delivery";

  ExpectNotice(run, TNotice::OldVersionNotDeleted, folder.ProgramPath());
  EXPECT_GE(attempts, 3) << "attempts of the set-aside";
  EXPECT_EQ(folder.Holds("Varnica.exe"), OldVersionHeld);
  EXPECT_EQ(folder.Holds("Varnica.new"), GetParam().LetsGo ? TWineFolder::Nothing : NewVersionHeld);
  // Where the reader lets go between the refused move and the removal of
  // one attempt, the delivery is removed instead.
  const std::string setAside = folder.Holds("Varnica.new.unwritten");
  if (GetParam().LetsGo)
    EXPECT_TRUE(setAside == NewVersionHeld || setAside == TWineFolder::Nothing) << setAside;
  else
    EXPECT_EQ(setAside, TWineFolder::Nothing);
  EXPECT_NE(ReadFile(trace).find("(INJECTED)"), std::string::npos) << "the fault was never injected";
}

INSTANTIATE_TEST_SUITE_P(Holders, UnwrittenDeliveryHeldUnderWine,
                         testing::Values(TSetAsideHolder{"LetsGoAfterSomeAttempts", true},
                                         TSetAsideHolder{"NeverLetsGo", false}),
                         [](const testing::TestParamInfo<TSetAsideHolder> &info) { return info.param.Case; });

} // namespace
