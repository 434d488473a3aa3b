// Memory that runs out at any one allocation of a run, from the program's
// start-up to its last notice or error box: the run still ends with status
// 0 and says so on standard error, never in std::terminate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"
#include "scratch.h"

namespace fs = std::filesystem;

namespace {

struct TAllocatingRun {
  const char *Name;
  // Under strace, whose injection takes the timers: the error box then shows
  // a message of the platform's.
  bool TimersExhausted;
};

void PrintTo(const TAllocatingRun &run, std::ostream *out) { *out << run.Name; }

class AllocationFailure : public testing::TestWithParam<TAllocatingRun> {
protected:
  void SetUp() override {
#ifdef UTILITY_SANITIZED
    GTEST_SKIP() << "the sanitizer's own allocator cannot be replaced";
#endif
  }

  // A run with the `failing`-th allocation refused; 0 refuses none.
  TRunResult RunFailing(long failing) const {
    TRunOptions options;
    options.Environment.push_back("FAILING_ALLOCATION=" + std::to_string(failing));
    options.Environment.push_back("ALLOCATIONS_RECORD=" + Record.string());
    const std::string preload = "LD_PRELOAD=" FAILING_ALLOCATION_PATH;
    if (!GetParam().TimersExhausted) {
      options.Environment.push_back(preload);
      return ::Run({Utility.string()}, options);
    }
    return RunUnderStrace({"-f", "-o", "/dev/null", "-E", preload, "-e", "inject=timerfd_create:error=EMFILE"},
                          Utility, options);
  }

  TScratchDir Scratch;
  const fs::path Utility = Scratch.InstallUtility("app");
  const fs::path Record = Scratch / "allocations";
};

TEST_P(AllocationFailure, OfAnyOneAllocationEndsWithStatusZeroAndALine) {
  const TRunResult whole = RunFailing(0);
  ASSERT_EQ(whole.ExitStatus, 0) << whole.StandardError;
  const long allocations = std::stol("0" + ReadFile(Record));
  ASSERT_GT(allocations, 0) << "the fixture saw no allocation";

  for (long failing = 1; failing <= allocations; ++failing) {
    SCOPED_TRACE("allocation " + std::to_string(failing) + " of " + std::to_string(allocations) + " refused");
    const TRunResult run = RunFailing(failing);
    EXPECT_TRUE(run.Exited) << "killed: " << run.StandardError;
    EXPECT_EQ(run.ExitStatus, 0) << run.StandardError;
    EXPECT_TRUE(run.StandardError.ends_with("\n")) << "nothing said: " << run.StandardError;
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, AllocationFailure,
                         testing::Values(TAllocatingRun{"NoticeOfMissingNewVersion", false},
                                         TAllocatingRun{"ErrorBoxOfNoTimer", true}),
                         [](const testing::TestParamInfo<TAllocatingRun> &info) { return std::string(info.param.Name); });

} // namespace
