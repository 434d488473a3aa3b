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
  void SetUp() override {
    const TKillPoint &point = GetParam();
    FUtility = FScratch.InstallUtility("app");
    if (point.OldVersionPresent)
      WriteFile(FProgram, OldVersion(), 0755);
    WriteFile(FNewVersion, NewVersion(), point.NewVersionExecutable ? 0755 : 0644);
  }

  THeld Held(const std::filesystem::path &path) const {
    if (!FScratch.Exists(path.lexically_relative(FScratch.Path())))
      return THeld::Nothing;
    const std::string held = ReadFile(path);
    return held == OldVersion() ? THeld::OldVersion : held == NewVersion() ? THeld::NewVersion : THeld::SomethingElse;
  }

  bool IsWholeVersion(const std::filesystem::path &path) const {
    const THeld held = Held(path);
    return held == THeld::OldVersion || held == THeld::NewVersion;
  }

  TScratchDir FScratch;
  std::filesystem::path FUtility;
  const std::filesystem::path FProgram = FScratch / "app/Varnica.exe";
  const std::filesystem::path FNewVersion = FScratch / "app/Varnica.new";
  const std::filesystem::path FTrace = FScratch / "trace";
  const std::filesystem::path FRecord = FScratch / "record";
};

TEST_P(Crash, LeavesAWholeVersionAndTheNextRunCompletesTheUpgrade) {
  const TKillPoint &point = GetParam();
  RunTraced(FUtility, FTrace, {std::string(point.Call) + ":signal=KILL:when=1"},
            RecordingTo(FRecord));
  const std::string trace = ReadFile(FTrace);
  ASSERT_GE(CountCalls(trace, point.Call, ""), 1) << trace;
  ASSERT_NE(trace.find("+++ killed by SIGKILL +++"), std::string::npos) << trace;

  EXPECT_TRUE(IsWholeVersion(FProgram) || IsWholeVersion(FNewVersion)) << "no whole version is left";
  EXPECT_EQ(Held(FProgram), point.AtProgramAfterKill);
  EXPECT_EQ(Held(FNewVersion), point.AtNewVersionAfterKill);

  std::filesystem::remove(FRecord);
  const TRunResult second = ::Run({FUtility.string()}, RecordingTo(FRecord));
  ASSERT_TRUE(second.Exited);
  EXPECT_EQ(second.ExitStatus, 0);
  if (point.Second == TSecondRun::StartsNewVersion) {
    EXPECT_EQ(second.StandardError, "");
    EXPECT_EQ(ReadStartRecord(FRecord).Arguments, std::vector<std::string>{FProgram.string()});
  } else {
    EXPECT_EQ(second.StandardError, NoticeLine(TNotice::NewVersionMissing, FNewVersion.string()));
  }
  EXPECT_EQ(ReadFile(FProgram), NewVersion());
  EXPECT_FALSE(FScratch.Exists("app/Varnica.new"));
}

INSTANTIATE_TEST_SUITE_P(KillPoints, Crash, ::testing::ValuesIn(KillPoints),
                         [](const auto &info) { return std::string(info.param.Name); });

} // namespace
