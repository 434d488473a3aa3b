// Several runs of the utility in one folder at once, as a double start gives
// them: one run at a time. A later run sleeps in the system's lock on the
// folder until the earlier one has ended, then finds the folder as that one
// left it, which after an upgrade means notice 1. The lock goes with the
// process that held it, however it ended, and leaves nothing in the folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "upgrade_folder.h"
#include "users.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::vector<std::string> ExchangedEntries = {"Varnica.exe", "Varnica_Upgrade_Utility.exe"};

// --- Watching the folder's lock ---------------------------------------------

// The processes that hold the lock on a folder and how many runs wait for
// it, as `ss` shows the listening socket named after the folder's device
// and inode: "u_str LISTEN waiting backlog @name inode * 0
// users:(("name",pid=N,fd=M))", the waiting runs being the connections that
// the holder never accepts.
struct TFolderLock {
  std::vector<pid_t> Holders;
  std::size_t Waiting = 0;
};

std::string LockNameOf(const fs::path &dir) {
  struct stat folder {};
  stat(dir.c_str(), &folder);
  std::ostringstream name;
  name << "@Varnica_Upgrade_Utility." << std::hex << folder.st_dev << '.' << folder.st_ino;
  return name.str();
}

std::vector<pid_t> ProcessesOf(const std::string &users) {
  std::vector<pid_t> pids;
  for (std::size_t at = users.find("pid="); at != std::string::npos; at = users.find("pid=", at + 1))
    pids.push_back(std::stoi(users.substr(at + 4)));
  return pids;
}

TFolderLock LockOn(const fs::path &dir) {
  const std::string name = LockNameOf(dir);
  TFolderLock lock;
  std::istringstream lines(Run({"/usr/bin/ss", "-xlp"}).StandardOutput);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string netid, state, address, port, peer, peerPort, users;
    std::size_t waiting = 0, backlog = 0;
    if (fields >> netid >> state >> waiting >> backlog >> address >> port >> peer >> peerPort && address == name) {
      std::getline(fields, users);
      lock.Waiting = waiting;
      const std::vector<pid_t> holders = ProcessesOf(users);
      lock.Holders.insert(lock.Holders.end(), holders.begin(), holders.end());
    }
  }
  return lock;
}

bool WaitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout = 20s) {
  for (const auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(20ms))
    if (condition())
      return true;
  return condition();
}

// The one process that holds the folder's lock, once one does.
std::optional<pid_t> WaitForHolder(const fs::path &dir, std::optional<pid_t> other = std::nullopt) {
  std::optional<pid_t> holder;
  WaitUntil([&] {
    const std::vector<pid_t> holders = LockOn(dir).Holders;
    if (holders.size() == 1 && holders.front() != other)
      holder = holders.front();
    return holder.has_value();
  });
  return holder;
}

bool WaitForWaiters(const fs::path &dir, std::size_t count) {
  return WaitUntil([&] { return LockOn(dir).Waiting == count; });
}

// --- Runs in the background -------------------------------------------------

struct TTimedRun {
  TRunResult Result;
  std::chrono::steady_clock::time_point End;
};

// The utility started by the path `utility`.
std::future<TTimedRun> RunInBackground(const fs::path &utility, const TRunOptions &options,
                                       std::latch *start = nullptr) {
  return std::async(std::launch::async, [utility, options, start] {
    if (start != nullptr)
      start->arrive_and_wait();
    TRunResult result = Run({utility.string()}, options);
    return TTimedRun{std::move(result), std::chrono::steady_clock::now()};
  });
}

TRunOptions Recording(const TUpgradeFolder &folder, int newVersionLifetimeMilliseconds = 0) {
  TRunOptions options;
  options.Environment = EnvironmentRecordingTo(
      folder.Record(), EnvironmentWith("FAKE_VARNICA_SLEEP_MS=" + std::to_string(newVersionLifetimeMilliseconds)));
  return options;
}

// How a run ended, in a word where it is one of the two a concurrent run may
// come to, by whichever of the paths `dirs` it reached the folder; anything
// else as the run left it.
std::string Outcome(const std::vector<fs::path> &dirs, const TRunResult &run) {
  if (!run.Exited || run.ExitStatus != 0)
    return "killed, or exit status " + std::to_string(run.ExitStatus) + ": " + run.StandardError;
  if (run.StandardError.empty())
    return "started";
  for (const fs::path &dir : dirs)
    if (run.StandardError == NoticeLine(TNotice::NewVersionMissing, (dir / "Varnica.new").string()))
      return "notice 1";
  return run.StandardError.substr(0, run.StandardError.find_last_not_of('\n') + 1);
}

std::string Outcome(const TUpgradeFolder &folder, const TRunResult &run) {
  return Outcome(std::vector<fs::path>{folder.Dir()}, run);
}

std::string Describe(const TUpgradeFolder &folder, const std::string &name) {
  const std::string held = folder.Held(name);
  return name + ": " +
         (held == TUpgradeFolder::Nothing ? "nothing"
          : held == NewVersion()          ? "the new version"
          : held == OldVersion()          ? "the old version"
                                          : "something else");
}

// --- Started together -------------------------------------------------------

constexpr int RunsTogether = 3;
constexpr int Repetitions = 10;
// Long enough that the runs after the first still find it running.
constexpr int LongLivedNewVersion = 3000; // milliseconds
// Ends while the runs are in their removal attempts.
const std::string OldVersionLifetime = "500"; // milliseconds

struct TDoubleStart {
  const char *Name;
  bool OldVersionRuns;
  int NewVersionLifetime; // milliseconds
};

void PrintTo(const TDoubleStart &start, std::ostream *out) { *out << start.Name; }

const TDoubleStart DoubleStarts[] = {
    {"OldVersionIdle_NewVersionShortLived", false, 0},
    {"OldVersionIdle_NewVersionLongLived", false, LongLivedNewVersion},
    {"OldVersionRunning_NewVersionShortLived", true, 0},
    {"OldVersionRunning_NewVersionLongLived", true, LongLivedNewVersion},
};

// Runs started together, the i-th by the path `dirs[i % dirs.size()]` to the
// folder: what each came to, sorted, and what the folder holds afterwards.
std::string RunTogether(const TUpgradeFolder &folder, const std::vector<fs::path> &dirs, int count,
                        const TRunOptions &options) {
  std::latch together(count);
  std::vector<std::future<TTimedRun>> runs;
  for (int i = 0; i < count; ++i)
    runs.push_back(RunInBackground(dirs[i % dirs.size()] / "Varnica_Upgrade_Utility.exe", options, &together));
  std::vector<std::string> outcomes;
  for (std::future<TTimedRun> &run : runs)
    outcomes.push_back(Outcome(dirs, run.get().Result));
  std::sort(outcomes.begin(), outcomes.end());

  std::string description;
  for (const std::string &outcome : outcomes)
    description += outcome + "; ";
  description += "entries:";
  for (const std::string &entry : folder.Entries())
    description += " " + entry;
  description += "; " + Describe(folder, "Varnica.exe");
  const std::vector<std::string> started = ReadStartRecord(folder.Record()).Arguments;
  if (std::none_of(dirs.begin(), dirs.end(), [&](const fs::path &dir) {
        return started == std::vector<std::string>{(dir / "Varnica.exe").string()};
      }))
    description += "; the new version never recorded its start";
  return description;
}

class StartedTogether : public ::testing::TestWithParam<TDoubleStart> {
protected:
  static std::string Repeat(const TDoubleStart &start) {
    const TUpgradeFolder folder;
    folder.PlaceOldVersion();
    folder.DeliverNewVersion();
    std::optional<TBackgroundProcess> oldVersion;
    if (start.OldVersionRuns)
      oldVersion.emplace(std::vector<std::string>{folder.ProgramPath(), OldVersionLifetime});
    return RunTogether(folder, {folder.Dir()}, RunsTogether, Recording(folder, start.NewVersionLifetime));
  }
};

TEST_P(StartedTogether, OneRunStartsTheNewVersionAndTheOthersFindItDone) {
  const std::string expected =
      "notice 1; notice 1; started; entries: Varnica.exe Varnica_Upgrade_Utility.exe; Varnica.exe: the new version";
  for (int repetition = 1; repetition <= Repetitions; ++repetition) {
    SCOPED_TRACE("repetition " + std::to_string(repetition));
    // The first repetition that goes wrong says enough; a run that removes
    // the wrong file can take its 20 attempts.
    ASSERT_EQ(Repeat(GetParam()), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, StartedTogether, ::testing::ValuesIn(DoubleStarts),
                         [](const auto &info) { return std::string(info.param.Name); });

// --- Started together by two paths ------------------------------------------

// The lock is on the folder itself, so runs that reach it by two paths take
// turns too: through a linked folder, or through a bind mount (which needs
// root).

// A mount namespace of this test's process alone, made once, whose mounts
// no other process sees; the runs the test starts afterwards inherit it.
bool InMountNamespaceOfItsOwn() {
  static const bool made = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return made;
}

// `source` bind-mounted on `target` while it lives.
class TBindMount {
public:
  TBindMount(const fs::path &source, fs::path target) : FTarget(std::move(target)) {
    FMounted = InMountNamespaceOfItsOwn() && mount(source.c_str(), FTarget.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~TBindMount() {
    if (FMounted)
      umount2(FTarget.c_str(), MNT_DETACH);
  }
  TBindMount(const TBindMount &) = delete;
  TBindMount &operator=(const TBindMount &) = delete;

  bool Mounted() const { return FMounted; }

private:
  fs::path FTarget;
  bool FMounted = false;
};

enum class TSecondPath { LinkedFolder, BindMount };

struct TStartByTwoPaths {
  const char *Name;
  TSecondPath Second;
  bool OldVersionRuns;
};

void PrintTo(const TStartByTwoPaths &start, std::ostream *out) { *out << start.Name; }

const TStartByTwoPaths StartsByTwoPaths[] = {
    {"LinkedFolder_OldVersionIdle", TSecondPath::LinkedFolder, false},
    {"LinkedFolder_OldVersionRunning", TSecondPath::LinkedFolder, true},
    {"BindMount_OldVersionIdle", TSecondPath::BindMount, false},
    {"BindMount_OldVersionRunning", TSecondPath::BindMount, true},
};

class StartedTogetherByTwoPaths : public ::testing::TestWithParam<TStartByTwoPaths> {};

TEST_P(StartedTogetherByTwoPaths, OneRunStartsTheNewVersionAndTheOthersFindItDone) {
  const std::string expected =
      "notice 1; notice 1; started; entries: Varnica.exe Varnica_Upgrade_Utility.exe; Varnica.exe: the new version";
  const TStartByTwoPaths start = GetParam();
  for (int repetition = 1; repetition <= Repetitions; ++repetition) {
    SCOPED_TRACE("repetition " + std::to_string(repetition));
    const TUpgradeFolder folder;
    folder.PlaceOldVersion();
    folder.DeliverNewVersion();
    const fs::path second = folder.Scratch() / "second";
    std::optional<TBindMount> bound;
    if (start.Second == TSecondPath::LinkedFolder) {
      fs::create_directory_symlink(folder.Dir(), second);
    } else {
      fs::create_directory(second);
      if (!bound.emplace(folder.Dir(), second).Mounted())
        GTEST_SKIP() << "no bind mount could be made: " << std::strerror(errno) << " (the test needs root)";
    }
    std::optional<TBackgroundProcess> oldVersion;
    if (start.OldVersionRuns)
      oldVersion.emplace(std::vector<std::string>{folder.ProgramPath(), OldVersionLifetime});
    ASSERT_EQ(RunTogether(folder, {folder.Dir(), second}, RunsTogether, Recording(folder)), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, StartedTogetherByTwoPaths, ::testing::ValuesIn(StartsByTwoPaths),
                         [](const auto &info) { return std::string(info.param.Name); });

// --- Runs where one kind of lock fails -------------------------------------

// A run of the utility in the background under strace, which records the
// run's tries for a socket, in a process group of its own, so that the test
// can end it whole once it has seen enough.
class TWatchedRun {
public:
  TWatchedRun(const std::vector<std::string> &launcher, const fs::path &utility, const fs::path &files,
              const std::vector<std::string> &environment)
      : FTrace(files.string() + ".trace"), FErrors(files.string() + ".errors") {
    const std::vector<std::string> command =
        Joined(Joined({"/usr/bin/strace", "-f", "-qq", "-o", FTrace.string(), "-e", "trace=socket"}, launcher),
               {utility.string()});
    const std::vector<char *> arguments = CStringList(command);
    const std::vector<char *> variables = CStringList(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, FErrors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The run counts its descriptors: it gets none of the test's.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (posix_spawn(&FPid, arguments[0], &actions, &attributes, arguments.data(), variables.data()) != 0)
      FPid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~TWatchedRun() { Stop(); }
  TWatchedRun(const TWatchedRun &) = delete;
  TWatchedRun &operator=(const TWatchedRun &) = delete;

  bool Ended() {
    if (FPid > 0 && waitpid(FPid, &FStatus, WNOHANG) == FPid)
      FPid = -1;
    return FPid <= 0;
  }

  // The run's tries for a socket that found no descriptor left.
  std::size_t RefusedLockTries() const {
    std::istringstream lines(ReadFile(FTrace));
    std::size_t refused = 0;
    for (std::string line; std::getline(lines, line);)
      refused += line.find("socket(AF_UNIX") != std::string::npos && line.find("EMFILE") != std::string::npos;
    return refused;
  }

  void Stop() {
    if (FPid <= 0)
      return;
    kill(-FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
    FStopped = true;
  }

  // What the run came to: "waiting" where the test had to end it.
  std::string Outcome(const fs::path &dir) const {
    if (FStopped)
      return "waiting";
    TRunResult run;
    run.Exited = WIFEXITED(FStatus);
    run.ExitStatus = run.Exited ? WEXITSTATUS(FStatus) : -1;
    run.StandardError = ReadFile(FErrors);
    return ::Outcome(std::vector<fs::path>{dir}, run);
  }

private:
  fs::path FTrace;
  fs::path FErrors;
  pid_t FPid = -1;
  int FStatus = 0;
  bool FStopped = false;
};

// Ended, or ended and waiting for the test to learn so.
bool HasEnded(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t nameEnd = stat.rfind(')');
  return nameEnd == std::string::npos || stat.compare(nameEnd, 3, ") Z") == 0;
}

struct TRunsApart {
  const char *Name;
  // What runs the utility and the old version; empty: as they stand.
  std::vector<std::string> Launcher;
  uid_t User;
  unsigned FolderMode;
  const char *Expected;
};

void PrintTo(const TRunsApart &scene, std::ostream *out) { *out << scene.Name; }

const TRunsApart RunsApart[] = {
    // Its user may write and search the folder but not list it, so it cannot
    // be opened for reading.
    {"WriteAndSearchOnly", As(Owner), Owner, 0300,
     "notice 1; started; Varnica.exe: the new version; Varnica.new: nothing"},
    // The standard streams and the timer take all four descriptors: no lock
    // at all can be had, and the runs wait for one.
    {"NoDescriptorLeft",
     {"/usr/bin/prlimit", "--nofile=4", "--"},
     Root,
     0755,
     "waiting; waiting; Varnica.exe: the old version; Varnica.new: the new version"},
    // Socket names are a network namespace's own, so the runs do not meet
    // there, but at the folder itself.
    {"EachInANetworkNamespaceOfItsOwn",
     {"/usr/bin/unshare", "--net", "--"},
     Root,
     0755,
     "notice 1; started; Varnica.exe: the new version; Varnica.new: nothing"},
};

// Two runs started together while the old version still runs, in a folder
// that they cannot open, with no descriptor to spare, or each in a network
// namespace of its own: what each came to and what the folder holds, once
// each has ended, or, after the old version's end, has been seen to try for
// the lock a few more times in vain.
class RunsWhereOneKindOfLockFails : public ::testing::TestWithParam<TRunsApart> {
protected:
  void SetUp() override {
#ifdef UTILITY_SANITIZED
    if (GetParam().Launcher.size() > 1 && GetParam().Launcher[0] == "/usr/bin/prlimit")
      GTEST_SKIP() << "the sanitizer's run-time needs descriptors of its own";
#endif
    if (GetParam().Launcher[0] == "/usr/bin/unshare" &&
        ::Run({"/usr/bin/unshare", "--net", "--", "/bin/true"}).ExitStatus != 0)
      GTEST_SKIP() << "no network namespace can be made here (the test needs root)";
    Folder.PlaceOldVersion();
    Folder.DeliverNewVersion();
    fs::permissions(Folder.Scratch().Path(), fs::perms(0755));
    fs::create_directory(Watch);
    GiveTo(GetParam().User, Folder.Dir());
    GiveTo(GetParam().User, Watch);
  }

  std::string RunTwoTogether() {
    const TRunsApart &scene = GetParam();
    const TBackgroundProcess oldVersion(Joined(scene.Launcher, {Folder.ProgramPath(), OldVersionLifetime}));
    fs::permissions(Folder.Dir(), static_cast<fs::perms>(scene.FolderMode));
    const std::vector<std::string> environment = WithoutLeakCheck(EnvironmentRecordingTo(Watch / "record"));
    std::vector<std::unique_ptr<TWatchedRun>> runs;
    for (const char *name : {"first", "second"})
      runs.push_back(std::make_unique<TWatchedRun>(scene.Launcher, Folder.Utility(), Watch / name, environment));

    WaitUntil([&] { return HasEnded(oldVersion.Pid()); }, 60s);
    std::vector<std::size_t> triesBefore;
    for (const auto &run : runs)
      triesBefore.push_back(run->RefusedLockTries());
    constexpr std::size_t MoreTries = 3;
    WaitUntil(
        [&] {
          for (std::size_t i = 0; i < runs.size(); ++i)
            if (!runs[i]->Ended() && runs[i]->RefusedLockTries() < triesBefore[i] + MoreTries)
              return false;
          return true;
        },
        60s);
    std::vector<std::string> outcomes;
    for (const auto &run : runs) {
      run->Stop();
      outcomes.push_back(run->Outcome(Folder.Dir()));
    }
    std::sort(outcomes.begin(), outcomes.end());
    std::string description;
    for (const std::string &outcome : outcomes)
      description += outcome + "; ";
    return description + Describe(Folder, "Varnica.exe") + "; " + Describe(Folder, "Varnica.new");
  }

  const TUpgradeFolder Folder;
  // Where the runs' user may write what the test watches.
  const fs::path Watch = Folder.Scratch() / "watch";
};

TEST_P(RunsWhereOneKindOfLockFails, TakeTurnsAndAlwaysLeaveAWholeVersion) {
  EXPECT_EQ(RunTwoTogether(), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Folders, RunsWhereOneKindOfLockFails, ::testing::ValuesIn(RunsApart),
                         [](const auto &info) { return std::string(info.param.Name); });

// --- One run waits for another ----------------------------------------------

// An earlier run held up in its removal attempts by an old version that keeps
// running, and a later run started meanwhile.
class WhileAnEarlierRunWaits : public ::testing::Test {
protected:
  void SetUp() override {
    FFolder.PlaceOldVersion();
    FFolder.DeliverNewVersion();
    FOldVersion.emplace(std::vector<std::string>{FFolder.ProgramPath(), "60000"});
    FEarlier = RunInBackground(FFolder.Utility(), Recording(FFolder));
    FEarlierPid = WaitForHolder(FFolder.Dir());
    ASSERT_TRUE(FEarlierPid.has_value()) << "no run holds the folder's lock";
    FLater = RunInBackground(FFolder.Utility(), Recording(FFolder));
    ASSERT_TRUE(WaitForWaiters(FFolder.Dir(), 1)) << "the later run does not wait for the folder's lock";
  }

  void TearDown() override {
    FOldVersion.reset();
    if (FEarlier.valid())
      FEarlier.wait();
    if (FLater.valid())
      FLater.wait();
  }

  const TUpgradeFolder FFolder;
  std::optional<TBackgroundProcess> FOldVersion;
  std::future<TTimedRun> FEarlier;
  std::optional<pid_t> FEarlierPid;
  std::future<TTimedRun> FLater;
};

TEST_F(WhileAnEarlierRunWaits, ALaterRunSleepsUntilItHasEndedAndThenFindsTheUpgradeDone) {
  // Its removal attempts go on meanwhile; the later run touches nothing.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(FLater.wait_for(0s), std::future_status::timeout) << "the later run did not wait";
  EXPECT_EQ(LockOn(FFolder.Dir()).Holders, std::vector<pid_t>{*FEarlierPid});
  EXPECT_EQ(FFolder.Held("Varnica.exe"), OldVersion());
  EXPECT_EQ(FFolder.Held("Varnica.new"), NewVersion());

  FOldVersion->End();
  const TTimedRun earlier = FEarlier.get();
  const TTimedRun later = FLater.get();

  EXPECT_EQ(Outcome(FFolder, earlier.Result), "started");
  EXPECT_EQ(Outcome(FFolder, later.Result), "notice 1");
  EXPECT_GE(later.End, earlier.End) << "the later run ended before the earlier one";
  EXPECT_EQ(FFolder.Entries(), ExchangedEntries);
  EXPECT_EQ(FFolder.Held("Varnica.exe"), NewVersion());
}

TEST_F(WhileAnEarlierRunWaits, ItsDeathReleasesTheLockToTheLaterRunAndLeavesNothingBehind) {
  ASSERT_EQ(kill(*FEarlierPid, SIGKILL), 0);
  ASSERT_TRUE(WaitForHolder(FFolder.Dir(), FEarlierPid).has_value()) << "the later run never took the lock";
  EXPECT_FALSE(FEarlier.get().Result.Exited);

  FOldVersion->End();
  const TTimedRun later = FLater.get();

  EXPECT_EQ(Outcome(FFolder, later.Result), "started");
  EXPECT_EQ(FFolder.Entries(), ExchangedEntries);
  EXPECT_EQ(FFolder.Held("Varnica.exe"), NewVersion());
  EXPECT_EQ(ReadStartRecord(FFolder.Record()).Arguments, std::vector<std::string>{FFolder.ProgramPath()});
}

} // namespace
