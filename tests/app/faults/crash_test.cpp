// The utility killed at each system call of the exchange and of the start:
// whatever moment the machine loses it, one of the two names still holds a
// whole version, and the next run completes the upgrade.
#include <gtest/gtest.h>

#include "upgrade_folder.h"

namespace {

// What a name holds: nothing, a whole version, or anything else (a part).
enum class THeld { Nothing, OldVersion, NewVersion, SomethingElse };

enum class TSecondRun { StartsNewVersion, FindsNoNewVersion };

struct TKillPoint {
  const char *Name;
  const char *Call;
  bool OldVersionPresent;
  bool NewVersionExecutable;
  THeld AtProgramAfterKill;
  THeld AtNewVersionAfterKill;
  TSecondRun Second;
  int When = 1; // which call of that name
  // Counts only the calls on Varnica.exe, and those on descriptors of it.
  bool OnTheOldVersionOnly = false;
};

// A call killed on entry has not been made: the state is the one before it.
// The folder is locked first. The delivered version is made executable and
// flushed before the removal, and the folder is flushed between the rename
// and the start.
const TKillPoint KillPoints[] = {
    // The lock's file is made; the three looks at the standard streams come
    // before its lock. The next run takes the file over.
    {"BeforeTheLock", "fcntl", true, false, THeld::OldVersion, THeld::NewVersion, TSecondRun::StartsNewVersion, 4},
    {"BeforeThePermissionChange", "fchmod", true, false, THeld::OldVersion, THeld::NewVersion,
     TSecondRun::StartsNewVersion},
    {"BeforeTheFlush", "fsync", true, false, THeld::OldVersion, THeld::NewVersion, TSecondRun::StartsNewVersion},
    // The removal's look holds the old version open for writing from its
    // fstat on until the file is gone; the descriptor ends with the process.
    // Before it come the presence test, the fstat of the handle that holds
    // the old version alone, and the removal's own look at the name.
    {"WhileTheLookHoldsTheOldVersion", "newfstatat", true, true, THeld::OldVersion, THeld::NewVersion,
     TSecondRun::StartsNewVersion, 4, true},
    {"BeforeTheRemoval", "unlinkat", true, true, THeld::OldVersion, THeld::NewVersion, TSecondRun::StartsNewVersion},
    {"BeforeTheRename", "renameat2", true, true, THeld::Nothing, THeld::NewVersion, TSecondRun::StartsNewVersion},
    {"BeforeTheRenameWithNoOldVersion", "renameat2", false, true, THeld::Nothing, THeld::NewVersion,
     TSecondRun::StartsNewVersion},
    {"BeforeTheFolderFlush", "fsync", true, false, THeld::NewVersion, THeld::Nothing, TSecondRun::FindsNoNewVersion, 2},
    {"BeforeTheSpawn", "clone3", true, true, THeld::NewVersion, THeld::Nothing, TSecondRun::FindsNoNewVersion},
    {"BeforeTheSpawnAfterThePermissionChange", "clone3", true, false, THeld::NewVersion, THeld::Nothing,
     TSecondRun::FindsNoNewVersion},
    // The started process dies before it runs the new version; the spawn
    // cannot tell, so the utility ends as after a start.
    {"TheStartedProcessBeforeItsExec", "execve", true, true, THeld::NewVersion, THeld::Nothing,
     TSecondRun::FindsNoNewVersion},
};

void PrintTo(const TKillPoint &point, std::ostream *out) { *out << point.Name; }

class Crash : public ::testing::TestWithParam<TKillPoint> {
protected:
  void SetUp() override {
    if (GetParam().OldVersionPresent)
      FFolder.PlaceOldVersion();
    FFolder.DeliverNewVersion(GetParam().NewVersionExecutable ? 0755 : 0644);
  }

  THeld Held(const std::string &name) const {
    const std::string held = FFolder.Held(name);
    return held == TUpgradeFolder::Nothing ? THeld::Nothing
           : held == OldVersion()          ? THeld::OldVersion
           : held == NewVersion()          ? THeld::NewVersion
                                           : THeld::SomethingElse;
  }

  bool IsWholeVersion(const std::string &name) const {
    const THeld held = Held(name);
    return held == THeld::OldVersion || held == THeld::NewVersion;
  }

  TUpgradeFolder FFolder;
};

TEST_P(Crash, LeavesAWholeVersionAndTheNextRunCompletesTheUpgrade) {
  const TKillPoint &point = GetParam();
  std::vector<std::string> injection = {"-e", std::string("inject=") + point.Call +
                                                  ":signal=KILL:when=" + std::to_string(point.When)};
  if (point.OnTheOldVersionOnly)
    injection = OnlyCallsOn(FFolder.ProgramPath(), std::move(injection));
  const TTracedRun killed = FFolder.RunTraced(injection);
  ASSERT_GE(CallTimes(killed, point.Call).size(), static_cast<std::size_t>(point.When)) << killed.Trace;
  ASSERT_NE(killed.Trace.find("+++ killed by SIGKILL +++"), std::string::npos) << killed.Trace;

  EXPECT_TRUE(IsWholeVersion("Varnica.exe") || IsWholeVersion("Varnica.new")) << "no whole version is left";
  EXPECT_EQ(Held("Varnica.exe"), point.AtProgramAfterKill);
  EXPECT_EQ(Held("Varnica.new"), point.AtNewVersionAfterKill);
  if (IsWholeVersion("Varnica.exe")) {
    EXPECT_NE(FFolder.Mode("Varnica.exe") & 0111, 0U) << "nobody may start the version in place";
  }

  std::filesystem::remove(FFolder.Record());
  const TRunResult second = FFolder.RunRecording();
  ASSERT_TRUE(second.Exited);
  EXPECT_EQ(second.ExitStatus, 0);
  if (point.Second == TSecondRun::StartsNewVersion) {
    EXPECT_EQ(second.StandardError, "");
    EXPECT_EQ(ReadStartRecord(FFolder.Record()).Arguments, std::vector<std::string>{FFolder.ProgramPath()});
  } else {
    EXPECT_EQ(second.StandardError, NoticeLine(TNotice::NewVersionMissing, FFolder.NewVersionPath()));
  }
  EXPECT_EQ(FFolder.Held("Varnica.exe"), NewVersion());
  EXPECT_EQ(FFolder.Held("Varnica.new"), TUpgradeFolder::Nothing);
}

INSTANTIATE_TEST_SUITE_P(KillPoints, Crash, ::testing::ValuesIn(KillPoints),
                         [](const auto &info) { return std::string(info.param.Name); });

} // namespace
