// Each system call of the exchange and of the start failing with each kind
// of error the system can give: the removal and the rename are retried up to
// 20 times, a failed start is told apart by the design's own error numbers,
// and every run ends with status 0 and the files the outcome calls for.
#include <gtest/gtest.h>

#include <optional>

#include "fault_harness.h"
#include "scratch.h"
#include "start_record.h"

namespace {

constexpr int AttemptsPerOperation = 20;

struct TFault {
  std::string Call;
  std::string Error;
  int FailingCalls = 1;
  bool NewVersionExecutable = true;
  std::optional<TNotice> Notice; // none: the new version is started
};

void PrintTo(const TFault &fault, std::ostream *out) {
  *out << fault.Call << ' ' << fault.Error << " x" << fault.FailingCalls;
}

std::string TestName(const TFault &fault) {
  return fault.Call + "_" + fault.Error + "_" + std::to_string(fault.FailingCalls);
}

// Whatever makes a removal or a rename fail, the next attempt may succeed;
// only when all 20 fail is the exchange given up.
std::vector<TFault> ExchangeFaults() {
  std::vector<TFault> faults;
  for (const char *error : {"EACCES", "EBUSY", "EPERM", "EROFS"})
    for (const int failing : {1, AttemptsPerOperation - 1, AttemptsPerOperation}) {
      const bool givenUp = failing == AttemptsPerOperation;
      faults.push_back({"unlink", error, failing, true,
                        givenUp ? std::optional(TNotice::OldVersionNotDeleted) : std::nullopt});
      faults.push_back({"renameat2", error, failing, true,
                        givenUp ? std::optional(TNotice::NewVersionNotRenamed) : std::nullopt});
    }
  return faults;
}

// The start maps the system's errors onto the design's numbers (2, 8, 42,
// and 21 for all others), never passing a Linux errno through: ENOEXEC is 8,
// ENODEV 19 and ENOTDIR 20 on Linux, which would read as other notices.
std::vector<TFault> StartFaults() {
  return {
      {"execve", "ENOENT", 1, true, TNotice::PathNotFound},
      {"execve", "ENOMEM", 1, true, TNotice::NotEnoughMemory},
      {"execve", "EAGAIN", 1, true, TNotice::UnknownError},
      {"execve", "EACCES", 1, true, TNotice::ExecFormatError},
      {"execve", "ENOEXEC", 1, true, TNotice::ExecFormatError},
      {"execve", "E2BIG", 1, true, TNotice::ExecFormatError},
      {"execve", "ENODEV", 1, true, TNotice::ExecFormatError},
      {"execve", "ENOTDIR", 1, true, TNotice::ExecFormatError},
      {"clone3", "ENOMEM", 1, true, TNotice::NotEnoughMemory},
      {"clone3", "EAGAIN", 1, true, TNotice::UnknownError},
      // The C library falls back to clone where clone3 is missing.
      {"clone3", "ENOSYS", 1, true, std::nullopt},
      // Without the execute permission the file cannot be started.
      {"chmod", "EPERM", 1, false, TNotice::ExecFormatError},
  };
}

std::vector<TFault> AllFaults() {
  std::vector<TFault> faults = ExchangeFaults();
  for (TFault &fault : StartFaults())
    faults.push_back(fault);
  return faults;
}

class Fault : public ::testing::TestWithParam<TFault> {
protected:
  void SetUp() override { FScene.Prepare(true, GetParam().NewVersionExecutable); }

  std::string Injection() const {
    const TFault &fault = GetParam();
    return fault.Call + ":error=" + fault.Error + ":when=1.." + std::to_string(fault.FailingCalls);
  }

  // The path the notice names.
  std::string NamedPath(TNotice notice) const {
    return (notice == TNotice::NewVersionNotRenamed ? FScene.NewVersionPath : FScene.ProgramPath).string();
  }

  void ExpectFiles(const std::string &atProgram, const std::string &atNewVersion) const {
    EXPECT_EQ(FScene.Held(FScene.ProgramPath), atProgram);
    EXPECT_EQ(FScene.Held(FScene.NewVersionPath), atNewVersion);
  }

  // As the outcomes of an upgrade run say.
  void ExpectFilesAfter(std::optional<TNotice> notice) const {
    if (notice == TNotice::OldVersionNotDeleted)
      ExpectFiles(OldVersion(), NewVersion());
    else if (notice == TNotice::NewVersionNotRenamed)
      ExpectFiles(TUpgradeScene::Nothing, NewVersion());
    else
      ExpectFiles(NewVersion(), TUpgradeScene::Nothing);
  }

  // A failed removal or rename is tried again until one succeeds or 20 have failed.
  void ExpectAttempts(const std::string &trace) const {
    const TFault &fault = GetParam();
    const std::filesystem::path &path = fault.Call == "unlink" ? FScene.ProgramPath : FScene.NewVersionPath;
    EXPECT_EQ(CountCalls(trace, fault.Call, '"' + path.string() + '"'),
              std::min(fault.FailingCalls + 1, AttemptsPerOperation));
  }

  TUpgradeScene FScene;
};

TEST_P(Fault, EndsWithTheNoticeAndTheFilesOfItsOutcome) {
  const TFault &fault = GetParam();
  const TRunResult run = FScene.RunTraced({Injection()});
  const std::string trace = ReadFile(FScene.Trace);
  ASSERT_NE(trace.find("(INJECTED)"), std::string::npos) << "the fault was never injected:\n" << trace;

  ASSERT_TRUE(run.Exited) << run.StandardError;
  EXPECT_EQ(run.ExitStatus, 0);
  if (fault.Notice)
    EXPECT_EQ(run.StandardError, NoticeLine(*fault.Notice, NamedPath(*fault.Notice)));
  else {
    EXPECT_EQ(run.StandardError, "");
    EXPECT_EQ(ReadStartRecord(FScene.Record).Arguments, std::vector<std::string>{FScene.ProgramPath.string()});
  }
  ExpectFilesAfter(fault.Notice);
  if (fault.Call == "unlink" || fault.Call == "renameat2")
    ExpectAttempts(trace);
}

INSTANTIATE_TEST_SUITE_P(Faults, Fault, ::testing::ValuesIn(AllFaults()),
                         [](const auto &info) { return TestName(info.param); });

} // namespace
