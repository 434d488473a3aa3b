// A start that Wine refuses for want of a process: Wine creates a Windows
// process by forking, and reports a failed fork as lack of memory
// (ERROR_NOT_ENOUGH_MEMORY), which the utility turns into notice 8.
// The other numbers the design maps (1 to 19, 89 to 42) Wine does not give
// for a start.

#include <gtest/gtest.h>

#include "wine_folder.h"

namespace {

TEST(StartFailureUnderWine, AFailedForkGivesNoticeEightAfterTheExchange) {
  TWineFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();

  // The utility's first fork is the one that starts the new version; its
  // threads are made with clone3, which the injection leaves alone.
  const TNoticeRun run = folder.RunReadingNotice(
      {"/usr/bin/strace", "-f", "-o", "/dev/null", "-e", "trace=clone", "-e", "inject=clone:error=EAGAIN:when=1"});

  ExpectNotice(run, TNotice::NotEnoughMemory, folder.ProgramPath());
  EXPECT_EQ(folder.Holds("Varnica.exe"), NewVersionHeld);
  EXPECT_EQ(folder.Holds("Varnica.new"), TWineFolder::Nothing);
  EXPECT_FALSE(std::filesystem::exists(folder.Record())) << "a version was started";
}

} // namespace
