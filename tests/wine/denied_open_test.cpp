// The delivery's open for its flush refused as access denied, as a virus
// scanner or an indexer refuses the open of a freshly written file for a
// moment: the refusal is awaited like a held delivery, each one a failed
// attempt of the removal, paced like the others and within the same 20. The
// wineserver opens the file for every program of the session, so strace,
// attached to it, refuses the opens of this one delivery alone; the test
// runs while no other does, as a process has only one tracer.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <ostream>
#include <thread>

#include "pace.h"
#include "wine_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The session's wineserver: the one that serves the session's prefix.
pid_t SessionWineserver() {
  const std::string prefix = std::string("WINEPREFIX=") + WINE_SESSION_DIR + "/prefix";
  std::error_code ignored;
  for (const fs::directory_entry &entry : fs::directory_iterator("/proc", ignored)) {
    const std::string environment = ReadFile(entry.path() / "environ");
    if (ReadFile(entry.path() / "comm").starts_with("wineserver") &&
        environment.find(prefix + '\0') != std::string::npos)
      return static_cast<pid_t>(std::stol(entry.path().filename().string()));
  }
  return 0;
}

struct TRefusal {
  const char *Case;
  const char *When;    // strace's count of the refused opens
  std::size_t Refused; // opens refused in the run
  bool Upgraded;       // else notice 2, both versions kept
};

void PrintTo(const TRefusal &refusal, std::ostream *out) { *out << refusal.Case; }

class DeliveryOpenDeniedUnderWine : public testing::TestWithParam<TRefusal> {};

TEST_P(DeliveryOpenDeniedUnderWine, IsAwaitedInThePacedAttemptsOfTheRemoval) {
  const TRefusal &refusal = GetParam();
  const TWineFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  const pid_t server = SessionWineserver();
  ASSERT_NE(server, 0) << "no wineserver serves the session";
  const fs::path trace = folder.Scratch() / "strace.txt";
  // The path as the wineserver opens it, through the prefix's drive Z:.
  const std::string opened = std::string(WINE_SESSION_DIR) + "/prefix/dosdevices/z:" + folder.NewVersion().string();
  TBackgroundProcess strace({"/usr/bin/strace", "-p", std::to_string(server), "-o", trace.string(), "-P", opened, "-e",
                             "trace=openat", "-e", std::string("inject=openat:error=EACCES:when=") + refusal.When});
  ASSERT_TRUE(WaitUntilTracedBy(server, strace.Pid())) << "strace did not attach to the wineserver";

  if (refusal.Upgraded) {
    EXPECT_EQ(folder.StartUtility()->Wait(), 0);
    EXPECT_FALSE(ReadRecord(folder.Record()).empty()) << "the new version was not started";
    EXPECT_EQ(folder.Holds("Varnica.exe"), NewVersionHeld);
    EXPECT_EQ(folder.Holds("Varnica.new"), TWineFolder::Nothing);
  } else {
    const TNoticeRun run = folder.RunReadingNotice();
    ExpectNotice(run, TNotice::OldVersionNotDeleted, folder.ProgramPath());
    EXPECT_GT(run.Elapsed, 2000ms) << "the refusals were not awaited";
    EXPECT_EQ(folder.Holds("Varnica.exe"), OldVersionHeld);
    EXPECT_EQ(folder.Holds("Varnica.new"), NewVersionHeld);
  }
  // Detached, the wineserver goes on as before.
  kill(strace.Pid(), SIGTERM);
  waitpid(strace.Pid(), nullptr, 0);
  EXPECT_EQ(Injections(trace), refusal.Refused) << ReadFile(trace);
}

// Each of the removal's attempts opens the delivery to hold it, the first
// hold the first attempt.
const TRefusal Refusals[] = {
    {"ForTheFirstThreeOpens", "1..3", 3, true},
    {"ForGood", "1+", AttemptsPerOperation, false},
};

INSTANTIATE_TEST_SUITE_P(Refusals, DeliveryOpenDeniedUnderWine, testing::ValuesIn(Refusals),
                         [](const testing::TestParamInfo<TRefusal> &info) { return info.param.Case; });

} // namespace
