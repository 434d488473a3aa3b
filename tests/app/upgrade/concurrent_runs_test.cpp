// Several runs of the utility in one folder at once, as a double start gives
// them: one run at a time. A later run sleeps in the system's lock on the
// folder until the earlier one has ended, then finds the folder as that one
// left it, which after an upgrade means notice 1. The lock goes with the
// process that held it, however it ended, and leaves nothing in the folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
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

const char LockFileName[] = "Varnica_Upgrade_Utility.lock";

// The processes that hold the lock on a folder and how many runs wait for
// it. The kernel lists a held lock in the holder's entry for the descriptor
// in /proc/PID/fdinfo ("lock:" and the lock), and a waiting one among all
// locks in /proc/locks, as "N: -> OFDLCK ... MAJOR:MINOR:INODE ...".
struct TFolderLock {
  std::vector<pid_t> Holders;
  std::size_t Waiting = 0;
};

// The lock file's device and inode as the kernel's lists spell them.
std::optional<std::string> LockedFileOf(const fs::path &dir) {
  struct stat file {};
  if (stat((dir / LockFileName).c_str(), &file) != 0)
    return std::nullopt;
  char spelt[64];
  std::snprintf(spelt, sizeof spelt, " %02x:%02x:%llu ", major(file.st_dev), minor(file.st_dev),
                static_cast<unsigned long long>(file.st_ino));
  return spelt;
}

std::size_t WaitersFor(const std::string &file) {
  std::istringstream lines(ReadFile("/proc/locks"));
  std::size_t waiting = 0;
  for (std::string line; std::getline(lines, line);)
    waiting += line.find("-> OFDLCK") != std::string::npos && (line + ' ').find(file) != std::string::npos;
  return waiting;
}

bool HoldsLockOn(const fs::path &fdinfo, const std::string &file) {
  std::istringstream lines(ReadFile(fdinfo));
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("lock:") && line.find("OFDLCK") != std::string::npos &&
        (line + ' ').find(file) != std::string::npos)
      return true;
  return false;
}

// Only runs of the utility are looked at: reading every process's entries
// would take seconds on a busy machine.
bool RunsUtility(const fs::path &process) {
  std::error_code failed;
  return fs::read_symlink(process / "exe", failed).filename() == "Varnica_Upgrade_Utility.exe";
}

std::vector<pid_t> HoldersOf(const std::string &file) {
  std::vector<pid_t> holders;
  std::error_code ignored;
  for (const fs::directory_entry &process : fs::directory_iterator("/proc", ignored)) {
    const std::string name = process.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos || !RunsUtility(process.path()))
      continue;
    for (const fs::directory_entry &fdinfo : fs::directory_iterator(process.path() / "fdinfo", ignored))
      if (HoldsLockOn(fdinfo.path(), file)) {
        holders.push_back(std::stoi(name));
        break;
      }
  }
  return holders;
}

TFolderLock LockOn(const fs::path &dir) {
  const std::optional<std::string> file = LockedFileOf(dir);
  if (!file)
    return {};
  return {HoldersOf(*file), WaitersFor(*file)};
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

// The utility started by the path `utility`.
std::future<TRunResult> RunInBackground(const fs::path &utility, const TRunOptions &options,
                                        std::latch *start = nullptr) {
  return std::async(std::launch::async, [utility, options, start] {
    if (start != nullptr)
      start->arrive_and_wait();
    return Run({utility.string()}, options);
  });
}

TRunOptions Recording(const TUpgradeFolder &folder, int newVersionLifetimeMilliseconds = 0) {
  TRunOptions options;
  options.Environment = EnvironmentRecordingTo(
      folder.Record(), EnvironmentWith("FAKE_VARNICA_SLEEP_MS=" + std::to_string(newVersionLifetimeMilliseconds)));
  return options;
}

// How a run ended, in a word where it is one of the two a concurrent run may
// come to, by whichever of the paths `dirs` it reached the folder: "no
// notice" where it started the new version or, having waited for the run
// that did, ended quietly; "notice 1" where it came after that run. Anything
// else as the run left it, the folder named FOLDER.
std::string Outcome(const std::vector<fs::path> &dirs, const TRunResult &run) {
  if (!run.Exited || run.ExitStatus != 0)
    return "killed, or exit status " + std::to_string(run.ExitStatus) + ": " + run.StandardError;
  if (run.StandardError.empty())
    return "no notice";
  for (const fs::path &dir : dirs)
    if (run.StandardError == NoticeLine(TNotice::NewVersionMissing, (dir / "Varnica.new").string()))
      return "notice 1";
  std::string said = run.StandardError.substr(0, run.StandardError.find_last_not_of('\n') + 1);
  for (const fs::path &dir : dirs)
    for (std::size_t at = said.find(dir.string()); at != std::string::npos; at = said.find(dir.string(), at))
      said.replace(at, dir.string().size(), "FOLDER");
  return said;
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
  std::vector<std::future<TRunResult>> runs;
  for (int i = 0; i < count; ++i)
    runs.push_back(RunInBackground(dirs[i % dirs.size()] / "Varnica_Upgrade_Utility.exe", options, &together));
  std::vector<std::string> outcomes;
  // Which of the runs waited for the one that upgraded, and so ended with no
  // notice, and which came after it had ended, and so gave notice 1, is a
  // matter of timing: either found the upgrade done.
  for (std::future<TRunResult> &run : runs) {
    const std::string outcome = Outcome(dirs, run.get());
    outcomes.push_back(outcome == "notice 1" || outcome == "no notice" ? "done" : outcome);
  }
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
      "done; done; done; entries: Varnica.exe Varnica_Upgrade_Utility.exe; Varnica.exe: the new version";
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
      "done; done; done; entries: Varnica.exe Varnica_Upgrade_Utility.exe; Varnica.exe: the new version";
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
// run's tries for a lock and makes `injected` of it, in a process group of
// its own, so that the test can end it whole once it has seen enough.
class TWatchedRun {
public:
  TWatchedRun(const std::vector<std::string> &launcher, const fs::path &utility, const fs::path &files,
              const std::vector<std::string> &environment, const std::vector<std::string> &injected)
      : FTrace(files.string() + ".trace"), FErrors(files.string() + ".errors") {
    const std::vector<std::string> command = Joined(
        Joined(Joined({"/usr/bin/strace", "-f", "-qq", "-o", FTrace.string(), "-e", "trace=socket,openat"}, injected),
               launcher),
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

  // The run's tries for a lock, a socket or the lock's file, that found no
  // descriptor left.
  std::size_t RefusedLockTries() const {
    std::istringstream lines(ReadFile(FTrace));
    std::size_t refused = 0;
    for (std::string line; std::getline(lines, line);)
      refused += (line.find("socket(AF_UNIX") != std::string::npos || line.find(LockFileName) != std::string::npos) &&
                 line.find("EMFILE") != std::string::npos;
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

struct TRunsApart {
  const char *Name;
  // What runs the utility and the old version; empty: as they stand.
  std::vector<std::string> Launcher;
  uid_t User;
  unsigned FolderMode;
  // The second run's removals and renames are held up for a second each:
  // one that went ahead beside the first would meet it mid-exchange.
  bool SecondRunHeldUp;
  const char *Expected;
};

void PrintTo(const TRunsApart &scene, std::ostream *out) { *out << scene.Name; }

const TRunsApart RunsApart[] = {
    // Its user may write and search the folder but not list it, so it cannot
    // be opened for reading.
    {"WriteAndSearchOnly", As(Owner), Owner, 0300, false,
     "no notice; no notice; Varnica.exe: the new version; Varnica.new: nothing"},
    // The standard streams and the timer take all four descriptors: no lock
    // can be had, and waiting would not change that, so each run ends with
    // its error box's line and touches nothing.
    {"NoDescriptorLeft",
     {"/usr/bin/prlimit", "--nofile=4", "--"},
     Root,
     0755,
     false,
     "Varnica Upgrade Utility: The upgrade folder's lock 'FOLDER/Varnica_Upgrade_Utility.lock' cannot be had: Too "
     "many open files.; Varnica Upgrade Utility: The upgrade folder's lock 'FOLDER/Varnica_Upgrade_Utility.lock' "
     "cannot be had: Too many open files.; Varnica.exe: the old version; Varnica.new: the new version"},
    // Socket names are a network namespace's own: the runs meet at the folder
    // whatever namespaces they run in, a folder that they may not list too.
    {"EachInANetworkNamespaceOfItsOwn",
     {"/usr/bin/unshare", "--net", "--"},
     Root,
     0755,
     false,
     "no notice; no notice; Varnica.exe: the new version; Varnica.new: nothing"},
    {"EachInANetworkNamespaceOfItsOwn_WriteAndSearchOnly", Joined({"/usr/bin/unshare", "--net", "--"}, As(Owner)),
     Owner, 0300, true, "no notice; no notice; Varnica.exe: the new version; Varnica.new: nothing"},
};

// Two runs started together while the old version still runs, in a folder
// that they cannot open, with no descriptor to spare, or each in a network
// namespace of its own: what each came to and what the folder holds, once
// each has ended, or, after the old version's end, has been seen to try for
// the lock a few more times in vain. The old version runs until one run
// waits for the other.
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
    TBackgroundProcess oldVersion(Joined(scene.Launcher, {Folder.ProgramPath(), "60000"}));
    fs::permissions(Folder.Dir(), static_cast<fs::perms>(scene.FolderMode));
    const std::vector<std::string> environment = WithoutLeakCheck(EnvironmentRecordingTo(Watch / "record"));
    std::vector<std::unique_ptr<TWatchedRun>> runs;
    const std::vector<std::string> heldUp = {"-e", "inject=unlinkat,renameat,renameat2:delay_enter=1000000"};
    runs.push_back(std::make_unique<TWatchedRun>(scene.Launcher, Folder.Utility(), Watch / "first", environment,
                                                 std::vector<std::string>{}));
    runs.push_back(std::make_unique<TWatchedRun>(scene.Launcher, Folder.Utility(), Watch / "second", environment,
                                                 scene.SecondRunHeldUp ? heldUp : std::vector<std::string>{}));

    // The old version holds the first run up until the second has come to
    // wait for the lock, however long a busy machine takes to start it, or
    // until both have ended.
    WaitUntil([&] { return LockOn(Folder.Dir()).Waiting == 1 || (runs[0]->Ended() && runs[1]->Ended()); }, 60s);
    oldVersion.End();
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
  std::future<TRunResult> FEarlier;
  std::optional<pid_t> FEarlierPid;
  std::future<TRunResult> FLater;
};

TEST_F(WhileAnEarlierRunWaits, ALaterRunSleepsUntilItHasEndedAndThenFindsTheUpgradeDone) {
  // Its removal attempts go on meanwhile; the later run touches nothing.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(FLater.wait_for(0s), std::future_status::timeout) << "the later run did not wait";
  EXPECT_EQ(LockOn(FFolder.Dir()).Holders, std::vector<pid_t>{*FEarlierPid});
  EXPECT_EQ(FFolder.Held("Varnica.exe"), OldVersion());
  EXPECT_EQ(FFolder.Held("Varnica.new"), NewVersion());

  FOldVersion->End();
  const TRunResult earlier = FEarlier.get();
  const TRunResult later = FLater.get();

  EXPECT_EQ(Outcome(FFolder, earlier), "no notice");
  // It waited for the run that upgraded: nothing failed, and it starts
  // nothing. It wakes as the earlier run's process becomes the new version,
  // which may end after it.
  EXPECT_EQ(Outcome(FFolder, later), "no notice");
  EXPECT_EQ(FFolder.Entries(), ExchangedEntries);
  EXPECT_EQ(FFolder.Held("Varnica.exe"), NewVersion());
}

TEST_F(WhileAnEarlierRunWaits, ItsDeathReleasesTheLockToTheLaterRunAndLeavesNothingBehind) {
  ASSERT_EQ(kill(*FEarlierPid, SIGKILL), 0);
  ASSERT_TRUE(WaitForHolder(FFolder.Dir(), FEarlierPid).has_value()) << "the later run never took the lock";
  EXPECT_FALSE(FEarlier.get().Exited);

  FOldVersion->End();
  const TRunResult later = FLater.get();

  EXPECT_EQ(Outcome(FFolder, later), "no notice");
  EXPECT_EQ(FFolder.Entries(), ExchangedEntries);
  EXPECT_EQ(FFolder.Held("Varnica.exe"), NewVersion());
  EXPECT_EQ(ReadStartRecord(FFolder.Record()).Arguments, std::vector<std::string>{FFolder.ProgramPath()});
}

// --- An outsider -------------------------------------------------------------

// What a user who may read and search the folder but not change it holds
// before the run starts, of all that a run might wait for.
enum class TOutsiderHold {
  SocketName,          // the folder's name as an abstract socket, bound
  AcceptingSocketName, // that name, listening and accepting every connection
  FolderFlock,         // flock on the folder itself
  LockFile,            // the lock file that a killed run left, as far as it may be opened
};

struct TOutsider {
  const char *Name;
  TOutsiderHold Hold;
};

void PrintTo(const TOutsider &outsider, std::ostream *out) { *out << outsider.Name; }

const TOutsider Outsiders[] = {
    {"SocketName", TOutsiderHold::SocketName},
    {"AcceptingSocketName", TOutsiderHold::AcceptingSocketName},
    {"FolderFlock", TOutsiderHold::FolderFlock},
    {"LockFile", TOutsiderHold::LockFile},
};

int BoundSocketName(const struct stat &folder) {
  const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const int written =
      std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "Varnica_Upgrade_Utility.%llx.%llx",
                    static_cast<unsigned long long>(folder.st_dev), static_cast<unsigned long long>(folder.st_ino));
  bind(socket, reinterpret_cast<const sockaddr *>(&address),
       static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(written)));
  return socket;
}

// Everything the hold could take; a lock file it may not open stays unheld.
// The socket where it made one, to accept on.
int TakeHold(TOutsiderHold hold, const fs::path &dir, const struct stat &folder) {
  switch (hold) {
  case TOutsiderHold::SocketName:
  case TOutsiderHold::AcceptingSocketName:
    return BoundSocketName(folder);
  case TOutsiderHold::FolderFlock:
    flock(open(dir.c_str(), O_RDONLY | O_DIRECTORY), LOCK_EX);
    return -1;
  case TOutsiderHold::LockFile: {
    struct flock whole {};
    whole.l_type = F_RDLCK;
    fcntl(open((dir / LockFileName).c_str(), O_RDONLY), F_OFD_SETLK, &whole);
    whole.l_type = F_WRLCK;
    fcntl(open((dir / LockFileName).c_str(), O_WRONLY | O_CREAT, 0666), F_OFD_SETLK, &whole);
    return -1;
  }
  }
  return -1;
}

// The outsider, as OtherUser, holding what it could until the test ends it.
class TOutsiderProcess {
public:
  TOutsiderProcess(TOutsiderHold hold, const fs::path &dir) {
    struct stat folder {};
    stat(dir.c_str(), &folder);
    int ready[2];
    if (pipe(ready) != 0)
      return;
    FPid = fork();
    if (FPid == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(OtherUser) != 0 || setuid(OtherUser) != 0)
        _exit(1);
      const int listener = TakeHold(hold, dir, folder);
      if (hold == TOutsiderHold::AcceptingSocketName)
        listen(listener, SOMAXCONN);
      (void)!write(ready[1], "", 1);
      for (;;)
        if (hold == TOutsiderHold::AcceptingSocketName)
          close(accept(listener, nullptr, nullptr));
        else
          pause();
    }
    close(ready[1]);
    char byte;
    FReady = FPid > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~TOutsiderProcess() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
  }
  TOutsiderProcess(const TOutsiderProcess &) = delete;
  TOutsiderProcess &operator=(const TOutsiderProcess &) = delete;

  bool Ready() const { return FReady; }

private:
  pid_t FPid = -1;
  bool FReady = false;
};

class WhatAnOutsiderHolds : public ::testing::TestWithParam<TOutsider> {};

// Only a process that may change the folder can keep its runs waiting.
TEST_P(WhatAnOutsiderHolds, KeepsNoRunWaiting) {
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  fs::permissions(folder.Scratch().Path(), fs::perms(0755));
  fs::permissions(folder.Dir(), fs::perms(0755));
  if (GetParam().Hold == TOutsiderHold::LockFile)
    WriteFile(folder.Dir() / LockFileName, "", 0600);
  const TOutsiderProcess outsider(GetParam().Hold, folder.Dir());
  ASSERT_TRUE(outsider.Ready()) << "the outsider could not be made (the test needs root)";
  TRunOptions options = Recording(folder);
  options.Timeout = 20s;

  const TRunResult run = ::Run({folder.Utility().string()}, options);

  EXPECT_EQ(Outcome(folder, run), "no notice");
  EXPECT_EQ(folder.Entries(), ExchangedEntries);
  EXPECT_EQ(folder.Held("Varnica.exe"), NewVersion());
  EXPECT_EQ(ReadStartRecord(folder.Record()).Arguments, std::vector<std::string>{folder.ProgramPath()});
}

INSTANTIATE_TEST_SUITE_P(Folders, WhatAnOutsiderHolds, ::testing::ValuesIn(Outsiders),
                         [](const auto &info) { return std::string(info.param.Name); });

} // namespace
