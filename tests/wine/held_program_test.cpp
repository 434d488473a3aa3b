// Another process that holds Varnica.exe open (a virus scanner, an indexer,
// a backup tool) as the utility removes the old version or starts the new one.
// Windows removes a file held by a process that shares deletion only once
// that process lets go: the name stays meanwhile, so the old version is
// removed only while nothing holds it, and a holder of any kind is waited
// for, paced, within the removal's 20 attempts. A holder of the freshly
// renamed program that shares no reading refuses its start for as long as it
// holds it; the start is tried again, paced.

#include <gtest/gtest.h>

#include <ostream>

#include "folder_watch.h"
#include "wine_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Holds `file` with `sharing` (as the fixture names it) until Release().
class THolder {
public:
  THolder(const TWineFolder &folder, const fs::path &file, const char *sharing)
      : FReady(folder.Scratch() / "held"), FRelease(folder.Scratch() / "release"),
        FProcess(
            WineCommand(HoldingDeliveryPath, {WindowsPath(file), sharing, WindowsPath(FReady), WindowsPath(FRelease)}),
            WineEnvironment(), folder.Scratch().Path()) {
    EXPECT_TRUE(WaitForFile(FReady, 60s)) << "the holder did not open " << file;
  }

  std::optional<int> Release() {
    WriteFile(FRelease, "");
    return FProcess.Wait();
  }

private:
  fs::path FReady;
  fs::path FRelease;
  TWineProcess FProcess;
};

struct THolding {
  const char *Case;
  const char *Sharing;
};

const THolding Holdings[] = {
    // The removal succeeds and the name stays until the holder lets go.
    {"SharingReadAndDelete", "read+delete"},
    {"SharingRead", "read"},
    {"SharingNothing", "none"},
};

void PrintTo(const THolding &holding, std::ostream *out) { *out << holding.Case; }

class HeldOldVersionUnderWine : public testing::TestWithParam<THolding> {
protected:
  HeldOldVersionUnderWine() {
    FFolder.PlaceOldVersion();
    FFolder.DeliverNewVersion();
  }

  TWineFolder FFolder;
};

TEST_P(HeldOldVersionUnderWine, NeverLetGoKeepsTheOldVersionWithNoticeTwo) {
  THolder holder(FFolder, FFolder.Program(), GetParam().Sharing);

  const TNoticeRun run = FFolder.RunReadingNotice();
  EXPECT_EQ(holder.Release(), 0);

  ExpectNotice(run, TNotice::OldVersionNotDeleted, FFolder.ProgramPath());
  EXPECT_EQ(FFolder.Holds("Varnica.exe"), OldVersionHeld) << "once the holder let go";
  EXPECT_EQ(FFolder.Holds("Varnica.new"), NewVersionHeld);
  EXPECT_FALSE(fs::exists(FFolder.Record())) << "a version was started";
}

TEST_P(HeldOldVersionUnderWine, LetGoAfterSomeAttemptsLetsTheUpgradeComplete) {
  THolder holder(FFolder, FFolder.Program(), GetParam().Sharing);
  TFolderWatch opens(FFolder.Dir(), IN_OPEN);

  const std::unique_ptr<TWineProcess> utility = FFolder.StartUtility();
  for (int attempt = 0; attempt < 3; ++attempt)
    ASSERT_TRUE(opens.NextEvent("Varnica.exe", attempt == 0 ? 60s : 5s)) << "no attempt " << attempt + 1;
  EXPECT_EQ(FFolder.Holds("Varnica.exe"), OldVersionHeld);
  EXPECT_EQ(holder.Release(), 0);

  EXPECT_EQ(utility->Wait(), 0);
  EXPECT_FALSE(ReadRecord(FFolder.Record()).empty()) << "the new version was not started";
  EXPECT_EQ(FFolder.Holds("Varnica.exe"), NewVersionHeld);
  EXPECT_EQ(FFolder.Holds("Varnica.new"), TWineFolder::Nothing);
}

INSTANTIATE_TEST_SUITE_P(Holdings, HeldOldVersionUnderWine, testing::ValuesIn(Holdings),
                         [](const testing::TestParamInfo<THolding> &info) { return info.param.Case; });

// Holders that a removal may not wait for: one that asks for no access to
// the data (outside every sharing check), or for deletion alone while it
// shares deletion. A removal that left the name until the holder lets go
// would have every rename onto it fail, and the old version would go as the
// holder ends; the name is gone before the rename is tried.
const THolding LingeringHoldings[] = {
    {"AttributesAlone", "attributes"},
    {"DeletionSharingDeletion", "deleter"},
};

class LingeringHolderOfOldVersionUnderWine : public HeldOldVersionUnderWine {};

TEST_P(LingeringHolderOfOldVersionUnderWine, NeverLetGoStillLetsTheUpgradeComplete) {
  THolder holder(FFolder, FFolder.Program(), GetParam().Sharing);

  const TNoticeRun run = FFolder.RunReadingNotice();
  EXPECT_FALSE(run.Box.has_value()) << "a notice was shown: " << (run.Box ? run.Box->Text : "");
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(FFolder.Holds("Varnica.exe"), NewVersionHeld) << "while the holder holds out";
  EXPECT_EQ(holder.Release(), 0);

  EXPECT_FALSE(ReadRecord(FFolder.Record()).empty()) << "the new version was not started";
  EXPECT_EQ(FFolder.Holds("Varnica.exe"), NewVersionHeld) << "once the holder let go";
  EXPECT_EQ(FFolder.Holds("Varnica.new"), TWineFolder::Nothing);
  EXPECT_EQ(FFolder.Holds("Varnica.exe.removed"), TWineFolder::Nothing) << "the old version stays set aside";
}

INSTANTIATE_TEST_SUITE_P(Holdings, LingeringHolderOfOldVersionUnderWine, testing::ValuesIn(LingeringHoldings),
                         [](const testing::TestParamInfo<THolding> &info) { return info.param.Case; });

// The holder opens the delivery before the run, sharing only deletion: the
// rename takes it along, and the start of the program it now is, refused
// until the holder lets go, is tried again.
TEST(HeldFreshProgramUnderWine, IsStartedOnceTheHolderLetsGo) {
  TWineFolder folder;
  folder.DeliverNewVersion();
  THolder holder(folder, folder.NewVersion(), "delete");
  TFolderWatch opens(folder.Dir(), IN_OPEN);

  const std::unique_ptr<TWineProcess> utility = folder.StartUtility();
  ASSERT_TRUE(opens.NextEvent("Varnica.exe", 60s)) << "no start";
  for (int attempt = 1; attempt < 3; ++attempt)
    ASSERT_TRUE(opens.NextEvent("Varnica.exe", 5s)) << "no start attempt " << attempt + 1;
  EXPECT_FALSE(fs::exists(folder.Record())) << "started while held";
  EXPECT_EQ(holder.Release(), 0);

  EXPECT_EQ(utility->Wait(), 0);
  EXPECT_FALSE(ReadRecord(folder.Record()).empty()) << "the new version was not started";
  EXPECT_EQ(folder.Holds("Varnica.exe"), NewVersionHeld);
  EXPECT_EQ(folder.Holds("Varnica.new"), TWineFolder::Nothing);
}

} // namespace
