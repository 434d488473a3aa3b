// An old version started in the moment between the removal's look at
// Varnica.exe and the removal itself. The removal is held up at its entry
// by strace, well after the look; the old version is started while it
// waits. The kernel refuses to start it, so nothing runs a file that the
// utility then removes, and the upgrade completes.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "upgrade_folder.h"

extern char **environ;

using namespace std::chrono_literals;

namespace {

// Tells when a file is opened: the removal's look opens Varnica.exe, and
// nothing else of the run does.
class TOpenWatch {
public:
  explicit TOpenWatch(const std::string &path) : FWatch(inotify_init1(IN_CLOEXEC)) {
    if (FWatch < 0 || inotify_add_watch(FWatch, path.c_str(), IN_OPEN) < 0)
      throw std::runtime_error("cannot watch " + path);
  }
  ~TOpenWatch() { close(FWatch); }
  TOpenWatch(const TOpenWatch &) = delete;
  TOpenWatch &operator=(const TOpenWatch &) = delete;

  bool WaitForOpen(std::chrono::milliseconds timeout) const {
    pollfd watched{FWatch, POLLIN, 0};
    return poll(&watched, 1, static_cast<int>(timeout.count())) == 1;
  }

private:
  int FWatch;
};

// An old version started by the user, by its path; the error of the start,
// 0 once it runs.
class TStartedOldVersion {
public:
  explicit TStartedOldVersion(const std::string &path) {
    std::string program = path;
    char sleepMilliseconds[] = "60000";
    char *arguments[] = {program.data(), sleepMilliseconds, nullptr};
    FError = posix_spawn(&FPid, program.c_str(), nullptr, nullptr, arguments, environ);
  }
  ~TStartedOldVersion() {
    if (FError != 0)
      return;
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
  }
  TStartedOldVersion(const TStartedOldVersion &) = delete;
  TStartedOldVersion &operator=(const TStartedOldVersion &) = delete;

  int Error() const { return FError; }

private:
  pid_t FPid = -1;
  int FError = 0;
};

// How long the removal is held up at its entry, and when in that time the
// old version is started.
constexpr auto RemovalHeldUp = 1500ms;
constexpr auto StartAfterTheLook = 300ms;

TEST(OldVersionStartedBetweenTheLookAndTheRemoval, IsRefusedAndTheUpgradeCompletes) {
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  const TOpenWatch watch(folder.ProgramPath());

  const std::string delay = std::to_string(std::chrono::microseconds(RemovalHeldUp).count());
  std::future<TTracedRun> utility = std::async(std::launch::async, [&] {
    return folder.RunTraced({"-P", folder.ProgramPath(), "-e", "inject=unlink:delay_enter=" + delay});
  });
  ASSERT_TRUE(watch.WaitForOpen(30s)) << "the removal never looked at the old version";
  std::this_thread::sleep_for(StartAfterTheLook);
  const TStartedOldVersion oldVersion(folder.ProgramPath());
  const TTracedRun traced = utility.get();

  EXPECT_EQ(oldVersion.Error(), ETXTBSY) << "the old version started, and its file was then removed:\n"
                                         << traced.Trace;
  EXPECT_EQ(traced.Result.StandardError, "");
  EXPECT_EQ(traced.Result.ExitStatus, 0);
  EXPECT_EQ(folder.Held("Varnica.exe"), NewVersion());
  EXPECT_EQ(ReadStartRecord(folder.Record()).Arguments, std::vector<std::string>{folder.ProgramPath()});
}

} // namespace
