// A pause whose wait the system keeps refusing: no memory for the wait, or no
// descriptor left that the process may poll. Refused once it is refused every
// time, so the pause ends there and the refusal reaches the error box,
// instead of a wait that spins on one processor for ever.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "upgrade_folder.h"

namespace fs = std::filesystem;

namespace {

struct TRefusedWait {
  const char *Name;
  TRunResult (*RunRefused)(const TUpgradeFolder &folder);
  const char *Reason;
};

void PrintTo(const TRefusedWait &wait, std::ostream *out) { *out << wait.Name; }

TRunResult WithEveryPollFailing(const TUpgradeFolder &folder) {
  return folder.RunTraced({"-e", "inject=poll,ppoll:error=ENOMEM"}).Result;
}

#ifndef UTILITY_SANITIZED
// The limit falls to nothing while the utility waits between its attempts.
// A sanitizer's leak check could then not read the process's memory map.
TRunResult WithTheDescriptorLimitTakenAway(const TUpgradeFolder &folder) {
  TRunOptions options;
  options.Environment = WithoutLeakCheck(options.Environment);
  return Run({"/bin/sh", "-c", "\"$0\" & sleep 0.7; prlimit --pid $! --nofile=0:0; wait $!", folder.Utility().string()},
             options);
}
#endif

class RefusedWait : public ::testing::TestWithParam<TRefusedWait> {};

TEST_P(RefusedWait, EndsThePauseWithTheErrorBoxAndStatusZero) {
  const TUpgradeFolder folder;
  // A folder in the application's place: every rename fails, and pauses follow.
  fs::create_directory(folder.ProgramPath());
  folder.DeliverNewVersion();

  const TRunResult run = GetParam().RunRefused(folder);

  EXPECT_EQ(run.StandardError,
            std::string("Varnica Upgrade Utility: Cannot wait for messages: ") + GetParam().Reason + ".\n");
  EXPECT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_TRUE(fs::is_directory(folder.ProgramPath()));
  EXPECT_EQ(folder.Held("Varnica.new"), NewVersion());
}

std::vector<TRefusedWait> RefusedWaits() {
  std::vector<TRefusedWait> waits = {{"EveryPollFails", WithEveryPollFailing, "Cannot allocate memory"}};
  // A sanitizer's checks need descriptors of their own (its type check opens
  // a pipe to test memory), so without any it reports an error of its own.
#ifndef UTILITY_SANITIZED
  // poll refuses more descriptors than the limit allows.
  waits.push_back({"DescriptorLimitFallsToNothing", WithTheDescriptorLimitTakenAway, "Invalid argument"});
#endif
  return waits;
}

INSTANTIATE_TEST_SUITE_P(Pause, RefusedWait, ::testing::ValuesIn(RefusedWaits()),
                         [](const auto &info) { return std::string(info.param.Name); });

} // namespace
