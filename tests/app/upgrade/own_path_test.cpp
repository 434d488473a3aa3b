// The utility's own path is read once per run: a folder renamed between two
// readings would put the application's executable and the new version into
// two different folders.
#include <gtest/gtest.h>

#include <algorithm>

#include "upgrade_folder.h"

namespace {

TEST(OwnPath, IsReadOnceByTheUpgrade) {
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();

  const TTracedRun traced = folder.RunTraced({"-e", "trace=readlink,timerfd_create,execve"});

  ASSERT_EQ(traced.Result.ExitStatus, 0) << traced.Result.StandardError;
  // The upgrade runs from the making of the form, and with it of its timer,
  // to the start of the new version; what reads the path before or after (a
  // sanitizer's start-up) is no part of it.
  const auto isCalled = [](const char *name) { return [name](const TTracedCall &call) { return call.Name == name; }; };
  const auto timer = std::find_if(traced.Calls.begin(), traced.Calls.end(), isCalled("timerfd_create"));
  ASSERT_NE(timer, traced.Calls.end());
  const auto start = std::find_if(timer, traced.Calls.end(), isCalled("execve"));
  ASSERT_NE(start, traced.Calls.end()) << "the new version was not started";
  EXPECT_EQ(std::count_if(timer, start,
                          [](const TTracedCall &call) {
                            return call.Name == "readlink" && call.Line.find("\"/proc/self/exe\"") != std::string::npos;
                          }),
            1);
}

} // namespace
