// The utility killed at each system call of the exchange and of the start:
// whatever moment the machine loses it, one of the two names still holds a
// whole version, and the next run completes the upgrade.
#include <gtest/gtest.h>

#include "fault_harness.h"
#include "scratch.h"
#include "start_record.h"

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
};

// A call killed on entry has not been made: the state is the one before it.
const TKillPoint KillPoints[] = {
    {"BeforeTheRemoval", "unlink", true, true, THeld::OldVersion, THeld::NewVersion, TSecondRun::StartsNewVersion},
    {"BeforeTheRename", "renameat2", true, true, THeld::Nothing, THeld::NewVersion, TSecondRun::StartsNewVersion},
    {"BeforeTheRenameWithNoOldVersion", "renameat2", false, true, THeld::Nothing, THeld::NewVersion,
     TSecondRun::StartsNewVersion},
    {"BeforeThePermissionChange", "chmod", true, false, THeld::NewVersion, THeld::Nothing,
     TSecondRun::FindsNoNewVersion},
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
  void SetUp() override { FScene.Prepare(GetParam().OldVersionPresent, GetParam().NewVersionExecutable); }

  THeld Held(const std::filesystem::path &path) const {
    const std::string held = FScene.Held(path);
    return held == TUpgradeScene::Nothing ? THeld::Nothing
           : held == OldVersion()         ? THeld::OldVersion
           : held == NewVersion()         ? THeld::NewVersion
                                          : THeld::SomethingElse;
  }

  bool IsWholeVersion(const std::filesystem::path &path) const {
    const THeld held = Held(path);
    return held == THeld::OldVersion || held == THeld::NewVersion;
  }

  TUpgradeScene FScene;
};

TEST_P(Crash, LeavesAWholeVersionAndTheNextRunCompletesTheUpgrade) {
  const TKillPoint &point = GetParam();
  FScene.RunTraced({std::string(point.Call) + ":signal=KILL:when=1"});
  const std::string trace = ReadFile(FScene.Trace);
  ASSERT_GE(CountCalls(trace, point.Call, ""), 1) << trace;
  ASSERT_NE(trace.find("+++ killed by SIGKILL +++"), std::string::npos) << trace;

  EXPECT_TRUE(IsWholeVersion(FScene.ProgramPath) || IsWholeVersion(FScene.NewVersionPath))
      << "no whole version is left";
  EXPECT_EQ(Held(FScene.ProgramPath), point.AtProgramAfterKill);
  EXPECT_EQ(Held(FScene.NewVersionPath), point.AtNewVersionAfterKill);

  std::filesystem::remove(FScene.Record);
  const TRunResult second = FScene.RunPlain();
  ASSERT_TRUE(second.Exited);
  EXPECT_EQ(second.ExitStatus, 0);
  if (point.Second == TSecondRun::StartsNewVersion) {
    EXPECT_EQ(second.StandardError, "");
    EXPECT_EQ(ReadStartRecord(FScene.Record).Arguments, std::vector<std::string>{FScene.ProgramPath.string()});
  } else {
    EXPECT_EQ(second.StandardError, NoticeLine(TNotice::NewVersionMissing, FScene.NewVersionPath.string()));
  }
  EXPECT_EQ(FScene.Held(FScene.ProgramPath), NewVersion());
  EXPECT_EQ(FScene.Held(FScene.NewVersionPath), TUpgradeScene::Nothing);
}

INSTANTIATE_TEST_SUITE_P(KillPoints, Crash, ::testing::ValuesIn(KillPoints),
                         [](const auto &info) { return std::string(info.param.Name); });

} // namespace
