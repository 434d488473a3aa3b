// The delivery swapped for a FIFO after the utility has found it there, and
// before it opens it to hold it for the flush and the checks: a FIFO is no
// file to deliver, and the open must not wait for a writer that never comes.
// The utility is held by strace at the entry of that open, before the kernel
// looks the path up, and the swap is made then.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "process_watch.h"
#include "upgrade_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A process still waiting for a writer of the FIFO at `path` goes on, so that
// none outlives the test.
void ReleaseAnyReader(const std::string &path) {
  const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer != -1)
    close(writer);
}

TEST(DeliverySwappedForAFifo, AfterThePresenceTestIsNoDeliveryAndTheOldVersionStays) {
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  const fs::path fifo = folder.Scratch() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);

  // Its first open is the one that holds it for the flush and the checks;
  // strace holds that at its entry long enough for the swap.
  std::future<TTracedRun> utility = std::async(std::launch::async, [&] {
    return folder.RunTraced(OnlyCallsOn(folder.NewVersionPath(), {"-e", "inject=openat:delay_enter=3000000:when=1"}));
  });
  const bool opening = WaitUntilInCallOn(folder.Utility(), SYS_openat, "Varnica.new");
  if (opening)
    fs::rename(fifo, folder.NewVersionPath());
  const TTracedRun traced = utility.get();
  ReleaseAnyReader(folder.NewVersionPath());
  ASSERT_TRUE(opening) << "the utility never came to open the delivery:\n" << traced.Trace;

  EXPECT_FALSE(traced.Result.TimedOut) << "the open waited for a writer";
  EXPECT_EQ(traced.Result.StandardError, NoticeLine(TNotice::OldVersionNotDeleted, folder.ProgramPath()));
  EXPECT_EQ(traced.Result.ExitStatus, 0);
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"Varnica.exe", "Varnica.new", "Varnica_Upgrade_Utility.exe"}));
  EXPECT_EQ(folder.Held("Varnica.exe"), OldVersion());
  EXPECT_TRUE(fs::is_fifo(folder.NewVersionPath()));
}

} // namespace
