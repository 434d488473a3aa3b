// Memory that runs out at any one allocation of a run, from the program's
// start-up to its last notice or error box, for that allocation alone or for
// good: the run still ends with status 0 and says so on standard error, never
// in std::terminate: with the line it would have written anyway, or with the
// error box for memory that ran out, under the title.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"
#include "scratch.h"
#include "upgrade_folder.h"

namespace fs = std::filesystem;

namespace {

struct TAllocatingRun {
  const char *Name;
  // Under strace, whose injection takes the timers: the error box then shows
  // a message of the platform's.
  bool TimersExhausted;
  // The line of the run when no allocation fails, for the utility at `utility`.
  std::string (*WholeRunLine)(const fs::path &utility);
  // The line when memory runs out in the error box itself, for the full stop;
  // the message is then shown as it stands. None when the box's message
  // needs no memory beyond its own.
  const char *LineWithoutFullStop;
};

const std::string OutOfMemoryLine = "Varnica Upgrade Utility: Out of memory.\n";

// How long memory stays short once an allocation has been refused.
enum class TShortage { OneAllocation, FromThereOn };

void PrintTo(const TAllocatingRun &run, std::ostream *out) { *out << run.Name; }

class AllocationFailure : public testing::TestWithParam<TAllocatingRun> {
protected:
  void SetUp() override {
#ifdef UTILITY_SANITIZED
    GTEST_SKIP() << "the sanitizer's own allocator cannot be replaced";
#endif
  }

  // A run with the `failing`-th allocation refused, and with `shortage`
  // every later one too; 0 refuses none.
  TRunResult RunFailing(long failing, TShortage shortage) const {
    TRunOptions options;
    options.Environment.push_back("FAILING_ALLOCATION=" + std::to_string(failing));
    if (shortage == TShortage::FromThereOn)
      options.Environment.push_back("MEMORY_STAYS_GONE=1");
    options.Environment.push_back("ALLOCATIONS_RECORD=" + Record.string());
    const std::string preload = "LD_PRELOAD=" FAILING_ALLOCATION_PATH;
    if (!GetParam().TimersExhausted) {
      options.Environment.push_back(preload);
      return ::Run({Utility.string()}, options);
    }
    return RunUnderStrace({"-f", "-o", "/dev/null", "-E", preload, "-e", "inject=timerfd_create:error=EMFILE"}, Utility,
                          options);
  }

  // Refuses each allocation of the run in turn from `first` on, with
  // `shortage`, and checks how each such run ends.
  void ExpectEveryRefusalToEndWithTheRunsLineOrOutOfMemory(TShortage shortage, long first) const {
    const TRunResult whole = RunFailing(0, shortage);
    const std::string wholeRunLine = GetParam().WholeRunLine(Utility);
    ASSERT_EQ(whole.ExitStatus, 0) << whole.StandardError;
    ASSERT_EQ(whole.StandardError, wholeRunLine);
    const long allocations = std::stol("0" + ReadFile(Record));
    ASSERT_GT(allocations, first) << "the fixture saw too few allocations";

    long outOfMemory = 0;
    for (long failing = first; failing <= allocations; ++failing) {
      SCOPED_TRACE("allocation " + std::to_string(failing) + " of " + std::to_string(allocations) + " refused");
      const TRunResult run = RunFailing(failing, shortage);
      EXPECT_TRUE(run.Exited) << "killed: " << run.StandardError;
      EXPECT_EQ(run.ExitStatus, 0) << run.StandardError;
      const char *withoutFullStop = GetParam().LineWithoutFullStop;
      if (run.StandardError == wholeRunLine || (withoutFullStop != nullptr && run.StandardError == withoutFullStop))
        continue;
      EXPECT_EQ(run.StandardError, OutOfMemoryLine);
      ++outOfMemory;
    }
    // The title is set, and the notice's paths and text are made, in the
    // utility's own process; refusing any of these must reach the error box.
    EXPECT_GT(outOfMemory, 0) << "no refusal reached the error box";
  }

  TScratchDir Scratch;
  const fs::path Utility = Scratch.InstallUtility("app");
  const fs::path Record = Scratch / "allocations";
};

TEST_P(AllocationFailure, OfAnyOneAllocationEndsWithStatusZeroAndTheRunsLineOrOutOfMemory) {
  ExpectEveryRefusalToEndWithTheRunsLineOrOutOfMemory(TShortage::OneAllocation, 1);
}

// Raising the error and showing it must then allocate nothing more. The
// first allocation of all is the runtime's reserve for raising errors once
// memory has gone, made before the program's own code runs; without it no
// error can be raised at all, so the shortage begins after it.
TEST_P(AllocationFailure, FromAnyAllocationOnEndsWithStatusZeroAndTheRunsLineOrOutOfMemory) {
  ExpectEveryRefusalToEndWithTheRunsLineOrOutOfMemory(TShortage::FromThereOn, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AllocationFailure,
    testing::Values(TAllocatingRun{"NoticeOfMissingNewVersion", false,
                                   [](const fs::path &utility) {
                                     return NoticeLine(TNotice::NewVersionMissing,
                                                       (utility.parent_path() / "Varnica.new").string());
                                   },
                                   nullptr},
                    TAllocatingRun{"ErrorBoxOfNoTimer", true,
                                   [](const fs::path &) {
                                     return std::string("Varnica Upgrade Utility: Not enough timers available.\n");
                                   },
                                   "Varnica Upgrade Utility: Not enough timers available\n"}),
    [](const testing::TestParamInfo<TAllocatingRun> &info) { return std::string(info.param.Name); });

} // namespace
