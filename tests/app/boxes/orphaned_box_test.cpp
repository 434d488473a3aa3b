// The utility ended while its box is open, by a signal of its own alone: the
// box's process goes with it, and the folder's lock with the utility, so a
// later run with a delivery in place proceeds at once.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "display_suite.h"
#include "upgrade_folder.h"
#include "utility_runs.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The first child of `parent`; 0 where it has none.
pid_t ChildOf(pid_t parent) {
  pid_t child = 0;
  std::ifstream("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children") >> child;
  return child;
}

// Gone, or ended and waiting for whoever it was handed to after its parent.
bool HasEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line))
    return true;
  const std::size_t nameEnd = line.rfind(')');
  return nameEnd != std::string::npos && line.compare(nameEnd, 3, ") Z") == 0;
}

bool WaitUntilEnded(pid_t pid, std::chrono::seconds patience) {
  for (const auto end = std::chrono::steady_clock::now() + patience; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(20ms))
    if (HasEnded(pid))
      return true;
  return HasEnded(pid);
}

// What starts `utility` with exactly `environment`, so that the process's
// id is the utility's once it runs.
std::vector<std::string> WithEnvironment(const std::vector<std::string> &environment, const fs::path &utility) {
  std::vector<std::string> command = {"/usr/bin/env", "-i"};
  command.insert(command.end(), environment.begin(), environment.end());
  command.push_back(utility.string());
  return command;
}

class OrphanedBox : public TDisplaySuite<> {
protected:
  void TearDown() override {
    // Where the box outlived the utility, it is not left on the display.
    if (Box > 0 && !HasEnded(Box))
      kill(Box, SIGKILL);
  }

  pid_t Box = 0;
};

TEST_F(OrphanedBox, GoesWithTheUtilityAndLeavesTheFolderToALaterRun) {
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  TBackgroundProcess utility(WithEnvironment(WithGtkLeaksSuppressed(Server->Environment()), folder.Utility()));
  ASSERT_FALSE(Server->FindWindow("Software Update").empty()) << "no box appeared";
  Box = ChildOf(utility.Pid());
  ASSERT_GT(Box, 0) << "the box has no process of its own";

  ASSERT_EQ(kill(utility.Pid(), SIGTERM), 0);
  ASSERT_TRUE(WaitUntilEnded(utility.Pid(), 20s)) << "the utility did not end";
  utility.End();
  EXPECT_TRUE(WaitUntilEnded(Box, 20s)) << "the box outlived the utility";

  folder.DeliverNewVersion();
  folder.RunExpectingStart();
}

} // namespace
