// The built utility in scratch folders: each outcome of an upgrade run, with
// its notice, its exit status and the files it leaves behind.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "delivered_modes.h"
#include "pace.h"
#include "upgrade_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::vector<std::string> ExchangedEntries = {"Varnica.exe", "Varnica_Upgrade_Utility.exe"};
// Every attempt is followed by a whole pause; only the first may be short.
constexpr auto AllPausesAtLeast = std::chrono::milliseconds((AttemptsPerOperation - 1) * PauseMilliseconds * 5 / 6);

// --- New version missing: notice 1, nothing touched -------------------------

struct TMissingNewVersion {
  const char *Name;
  void (*Prepare)(const TUpgradeFolder &folder);
};

void PrintTo(const TMissingNewVersion &folder, std::ostream *out) { *out << folder.Name; }

class NewVersionMissing : public ::testing::TestWithParam<TMissingNewVersion> {};

TEST_P(NewVersionMissing, NamesTheNewVersionAndTouchesNothing) {
  const TUpgradeFolder folder;
  GetParam().Prepare(folder);
  const auto before = Snapshot(folder.Dir());

  const TRunResult run = folder.RunUtility();

  EXPECT_EQ(run.StandardError, NoticeLine(TNotice::NewVersionMissing, folder.NewVersionPath()));
  EXPECT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(Snapshot(folder.Dir()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, NewVersionMissing,
    ::testing::Values(TMissingNewVersion{"OnlyTheUtility", [](const TUpgradeFolder &) {}},
                      TMissingNewVersion{"OldVersionAlone", [](const TUpgradeFolder &f) { f.PlaceOldVersion(); }},
                      TMissingNewVersion{"DirectoryNamedLikeTheNewVersion",
                                         [](const TUpgradeFolder &f) {
                                           f.PlaceOldVersion();
                                           WriteFile(fs::path(f.NewVersionPath()) / "inside", "kept");
                                         }},
                      // No program: what a power cut leaves of a delivery written
                      // without a flush, text, a program's header cut short, a
                      // program of another system.
                      TMissingNewVersion{"EmptyDelivery",
                                         [](const TUpgradeFolder &f) {
                                           f.PlaceOldVersion();
                                           f.DeliverFile("", 0755);
                                         }},
                      TMissingNewVersion{"TextDelivery",
                                         [](const TUpgradeFolder &f) {
                                           f.PlaceOldVersion();
                                           f.DeliverFile("this is no program\n", 0755);
                                         }},
                      TMissingNewVersion{"DeliveryWithItsHeaderCutShort",
                                         [](const TUpgradeFolder &f) {
                                           f.PlaceOldVersion();
                                           f.DeliverFile(NewVersion().substr(0, 40), 0755);
                                         }},
                      TMissingNewVersion{"WindowsProgramDelivered",
                                         [](const TUpgradeFolder &f) {
                                           f.PlaceOldVersion();
                                           f.DeliverFile(std::string("MZ\x90\0", 4) + std::string(60, '\0') + "PE",
                                                         0755);
                                         }}),
    [](const auto &info) { return std::string(info.param.Name); });

// --- Started: the exchange is done, the new version runs, nobody waits ------

class Started : public ::testing::TestWithParam<bool> {};

TEST_P(Started, ExchangesTheFilesAndStartsTheNewVersionWithoutWaitingForIt) {
  const TUpgradeFolder folder;
  if (GetParam())
    folder.PlaceOldVersion();
  folder.DeliverNewVersion();

  const TRunResult run = folder.RunExpectingStart(EnvironmentWith("FAKE_VARNICA_SLEEP_MS=6000"));

  EXPECT_TRUE(run.Exited);
  EXPECT_LT(run.Elapsed, 3000ms) << "the utility waited for the new version";
  EXPECT_EQ(folder.Entries(), ExchangedEntries);
}

// Without an old version no removal is tried: a removal of nothing would
// fail all its attempts and end in notice 2.
INSTANTIATE_TEST_SUITE_P(OldVersion, Started, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Present" : "Absent"; });

// --- Old version not removed: it keeps running ------------------------------

TEST(OldVersionRunning, OnAfterEveryAttemptGivesNoticeTwoAndKeepsBothFiles) {
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  const TBackgroundProcess oldVersion({folder.ProgramPath(), "30000"});
  const auto before = Snapshot(folder.Dir());

  const TRunResult run = folder.RunUtility();

  EXPECT_EQ(run.StandardError, NoticeLine(TNotice::OldVersionNotDeleted, folder.ProgramPath()));
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_GT(run.Elapsed, AllPausesAtLeast);
  EXPECT_LT(run.Elapsed, 20000ms);
  EXPECT_EQ(Snapshot(folder.Dir()), before);
}

TEST(OldVersionRunning, EndingAfterASecondIsWaitedForAndReplaced) {
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  const TBackgroundProcess oldVersion({folder.ProgramPath(), "1000"});

  const TRunResult run = folder.RunExpectingStart();

  EXPECT_GT(run.Elapsed, 700ms) << "the running old version was removed";
  EXPECT_EQ(folder.Entries(), ExchangedEntries);
}

// --- Rename failed: a directory bears the application's name -----------------

TEST(RenameFailed, DirectoryNamedLikeTheApplicationStaysAndNoticeThreeNamesTheNewVersion) {
  const TUpgradeFolder folder;
  WriteFile(fs::path(folder.ProgramPath()) / "inside", "kept");
  folder.DeliverNewVersion();
  const auto before = Snapshot(folder.Dir());

  const TRunResult run = folder.RunUtility();

  EXPECT_EQ(run.StandardError, NoticeLine(TNotice::NewVersionNotRenamed, folder.NewVersionPath()));
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_GT(run.Elapsed, AllPausesAtLeast);
  EXPECT_EQ(Snapshot(folder.Dir()), before);
  EXPECT_EQ(ReadFile(fs::path(folder.ProgramPath()) / "inside"), "kept");
}

// --- Start failed: the exchange is done, the delivered file cannot run ------

struct TUnstartable {
  const char *Name;
  std::string Content;
  unsigned DeliveredMode;
  unsigned ModeAfterwards;
};

void PrintTo(const TUnstartable &file, std::ostream *out) { *out << file.Name; }

class StartFailed : public ::testing::TestWithParam<TUnstartable> {};

TEST_P(StartFailed, LeavesTheDeliveredFileInPlaceAndTheNextRunFindsNoNewVersion) {
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverFile(GetParam().Content, GetParam().DeliveredMode);

  const TRunResult run = folder.RunUtility();

  EXPECT_EQ(run.StandardError, NoticeLine(TNotice::ExecFormatError, folder.ProgramPath()));
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(folder.Entries(), ExchangedEntries);
  EXPECT_EQ(folder.Mode("Varnica.exe"), GetParam().ModeAfterwards);
  const auto afterFirstRun = Snapshot(folder.Dir());

  const TRunResult again = folder.RunUtility();

  EXPECT_EQ(again.StandardError, NoticeLine(TNotice::NewVersionMissing, folder.NewVersionPath()));
  EXPECT_EQ(again.ExitStatus, 0);
  EXPECT_EQ(Snapshot(folder.Dir()), afterFirstRun);
  EXPECT_EQ(folder.Held("Varnica.exe"), GetParam().Content);
}

// A program that the system refuses to start, though its interpreter is
// there, is swapped in all the same; one that it may not execute is no
// delivery (see the tests of a startable delivery), nor is a file that is no
// whole program of this machine (see above, and the unfit deliveries).
INSTANTIATE_TEST_SUITE_P(DeliveredFiles, StartFailed,
                         ::testing::Values(TUnstartable{"ScriptWhoseInterpreterCannotStart",
                                                        "#!" MISSING_LOADER_PATH "\n", 0644, 0755}),
                         [](const auto &info) { return std::string(info.param.Name); });

// --- A delivered program without execute permission --------------------------

class DeliveredMode : public ::testing::TestWithParam<TDeliveredMode> {};

// A set-id bit never turns live: it goes where execute permission is granted.
TEST_P(DeliveredMode, IsMadeExecutableForItsReadersUnlessSomeoneMayExecuteIt) {
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion(GetParam().Delivered);

  folder.RunExpectingStart();

  EXPECT_EQ(folder.Mode("Varnica.exe"), GetParam().Started);
}

INSTANTIATE_TEST_SUITE_P(Modes, DeliveredMode, ::testing::ValuesIn(DeliveredModes), DeliveredModeName);

} // namespace
