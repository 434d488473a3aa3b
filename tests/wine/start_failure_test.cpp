// A start that Wine refuses for want of a process: Wine creates a Windows
// process by forking, and reports a failed fork as lack of memory
// (ERROR_NOT_ENOUGH_MEMORY), which the utility turns into notice 8.
// The other numbers the design maps (1 to 19, 89 to 42) Wine does not give
// for a start.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include "upgrade_folder.h"
#include "wine_folder.h"

namespace {

TEST(StartFailureUnderWine, AFailedForkGivesNoticeEightAfterTheExchange) {
  TWineFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  const std::filesystem::path trace = folder.Scratch() / "strace.txt";

  // strace attaches to the utility's own process, not to what Wine starts
  // it through, while the utility still loads. Its first fork is the one
  // that starts the new version; its threads are made with clone3, which
  // the injection leaves alone.
  std::unique_ptr<TBackgroundProcess> strace;
  const TNoticeRun run = folder.RunReadingNotice([&](TWineProcess &utility) {
    const pid_t program = utility.ProgramPid();
    ASSERT_GT(program, 0) << "the utility's process was not found";
    strace = std::make_unique<TBackgroundProcess>(
        std::vector<std::string>{"/usr/bin/strace", "-f", "-p", std::to_string(program), "-o", trace.string(), "-e",
                                 "trace=clone", "-e", "inject=clone:error=EAGAIN:when=1"});
    ASSERT_TRUE(WaitUntilTracedBy(program, strace->Pid())) << "strace did not attach to the utility";
  });

  ExpectNotice(run, TNotice::NotEnoughMemory, folder.ProgramPath());
  EXPECT_EQ(folder.Holds("Varnica.exe"), NewVersionHeld);
  EXPECT_EQ(folder.Holds("Varnica.new"), TWineFolder::Nothing);
  EXPECT_FALSE(std::filesystem::exists(folder.Record())) << "a version was started";
  ASSERT_TRUE(strace);
  kill(strace->Pid(), SIGTERM);
  waitpid(strace->Pid(), nullptr, 0);
  EXPECT_EQ(Injections(trace), 1u) << ReadFile(trace);
}

} // namespace
