// What others do in the moment between the removal's look at Varnica.exe
// and the removal itself, which strace stretches by holding up a call of the
// utility well after the look: an old version started there is refused by
// the kernel, and a running program renamed to Varnica.exe there is not
// removed.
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
#include <optional>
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

// How long the call is held up, and when in that time the others act.
constexpr auto HeldUp = 1500ms;
constexpr auto ActAfterTheLook = 300ms;

class RemovalHeldUpAfterTheLook : public ::testing::Test {
protected:
  void SetUp() override {
    Folder.PlaceOldVersion();
    Folder.DeliverNewVersion();
    Watch.emplace(Folder.ProgramPath());
  }

  // Runs the utility with the `when`-th call of `call` on Varnica.exe held
  // up, and returns once the look has opened Varnica.exe and the call waits.
  std::future<TTracedRun> RunHoldingUp(const std::string &call, int when) {
    const std::string injection = "inject=" + call +
                                  ":delay_enter=" + std::to_string(std::chrono::microseconds(HeldUp).count()) +
                                  ":when=" + std::to_string(when);
    std::future<TTracedRun> utility = std::async(std::launch::async, [this, injection] {
      return Folder.RunTraced(OnlyCallsOn(Folder.ProgramPath(), {"-e", injection}));
    });
    if (!Watch->WaitForOpen(30s))
      ADD_FAILURE() << "the removal never looked at the old version";
    std::this_thread::sleep_for(ActAfterTheLook);
    return utility;
  }

  const TUpgradeFolder Folder;
  std::optional<TOpenWatch> Watch;
};

TEST_F(RemovalHeldUpAfterTheLook, AnOldVersionStartedThenIsRefusedAndTheUpgradeCompletes) {
  std::future<TTracedRun> utility = RunHoldingUp("unlinkat", 1);
  const TStartedOldVersion oldVersion(Folder.ProgramPath());
  const TTracedRun traced = utility.get();

  EXPECT_EQ(oldVersion.Error(), ETXTBSY) << "the old version started, and its file was then removed:\n" << traced.Trace;
  EXPECT_EQ(traced.Result.StandardError, "");
  EXPECT_EQ(traced.Result.ExitStatus, 0);
  EXPECT_TRUE(Folder.Held("Varnica.exe") == NewVersion()) << "the new version is not in place";
  EXPECT_EQ(ReadStartRecord(Folder.Record()).Arguments, std::vector<std::string>{Folder.ProgramPath()});
}

// The calls on Varnica.exe are the two fstat of the look whether the
// delivery is the old version itself (its kind, its identity), the presence
// test, the open that holds it alone
// for the removal and its fstat, the removal's lstat, the look, which opens
// it, and the fstat of what the look holds open, which is held up here.
TEST_F(RemovalHeldUpAfterTheLook, ARunningProgramRenamedToItsNameThenIsNotRemoved) {
  const std::string running = VersionImage("\nanother program, running\n");
  const std::filesystem::path other = Folder.Dir() / "other";
  WriteFile(other, running, 0755);
  const TBackgroundProcess program({other.string(), "60000"});
  std::future<TTracedRun> utility = RunHoldingUp("newfstatat", 6);
  std::filesystem::rename(other, Folder.ProgramPath());
  const TTracedRun traced = utility.get();

  EXPECT_EQ(traced.Result.StandardError, NoticeLine(TNotice::OldVersionNotDeleted, Folder.ProgramPath()));
  EXPECT_EQ(traced.Result.ExitStatus, 0);
  EXPECT_TRUE(Folder.Held("Varnica.exe") == running) << "the running program was removed";
  EXPECT_TRUE(Folder.Held("Varnica.new") == NewVersion()) << "the new version was moved";
}

} // namespace
