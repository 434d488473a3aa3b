// The delivery swapped for a FIFO after the utility has found it there and
// read its header, and before it opens it for the flush: a FIFO is no file to
// deliver, and the open must not wait for a writer that never comes. The
// utility is held by strace at the entry of that open, before the kernel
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

#include "upgrade_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The process that runs `program`; 0 while there is none.
pid_t ProcessRunning(const fs::path &program) {
  std::error_code ignored;
  for (const fs::directory_entry &entry : fs::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") == std::string::npos &&
        fs::equivalent(entry.path() / "exe", program, ignored))
      return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

// The string at `address` in the memory of process `pid`.
std::string StringIn(pid_t pid, unsigned long address) {
  const int memory = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  std::string text(4096, '\0');
  const ssize_t read = memory == -1 ? -1 : pread(memory, text.data(), text.size(), static_cast<off_t>(address));
  if (memory != -1)
    close(memory);
  text.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
  return text.substr(0, text.find('\0'));
}

// Whether process `pid` is in a call to openat of the entry `name` of a
// folder: /proc tells the call and its arguments while the process is
// stopped in it.
bool IsOpening(pid_t pid, const std::string &name) {
  std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string folder;
  std::string pathAddress;
  if (!(syscall >> number >> folder >> pathAddress) || number != SYS_openat)
    return false;
  return StringIn(pid, std::stoul(pathAddress, nullptr, 16)) == name;
}

// Waits until the process running `program` is about to open the entry
// `name` of the folder it works in.
bool WaitUntilOpening(const fs::path &program, const std::string &name) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  pid_t pid = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pid == 0)
      pid = ProcessRunning(program);
    if (pid != 0 && IsOpening(pid, name))
      return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// Whether the file at `path` is opened for reading and closed again within
// the time; the watch is set before `action` runs.
template <class TAction> bool ClosedAfterReading(const std::string &path, TAction action) {
  const int watch = inotify_init1(IN_CLOEXEC);
  const bool watching = watch != -1 && inotify_add_watch(watch, path.c_str(), IN_CLOSE_NOWRITE) != -1;
  action();
  pollfd event{watch, POLLIN, 0};
  const bool closed = watching && poll(&event, 1, 30000) == 1;
  close(watch);
  return closed;
}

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

  // The first open of the delivery reads its header, and the second is the
  // one for the flush; strace holds that at its entry long enough for the
  // swap.
  std::future<TTracedRun> utility;
  const bool headerRead = ClosedAfterReading(folder.NewVersionPath(), [&] {
    utility = std::async(std::launch::async, [&] {
      return folder.RunTraced(OnlyCallsOn(folder.NewVersionPath(), {"-e", "inject=openat:delay_enter=3000000:when=2"}));
    });
  });
  const bool opening = headerRead && WaitUntilOpening(folder.Utility(), "Varnica.new");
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
