// An old version that the utility cannot find among the processes it may
// inspect keeps it waiting all the same: one run by another user, one
// outside the utility's PID namespace, one that made itself non-dumpable.
// A read-only old version of the utility's own user is awaited too, whether
// that user's processes are in sight or not: the utility lends itself the
// owner's write bit to ask the kernel. So is one run by root while the
// utility, installed by root, may not write its own image, and one that root
// owns and runs, whose file the utility's user may neither write nor lend
// itself the write bit of, started by its path or through a link.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

#include "upgrade_folder.h"
#include "users.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path NonDumpablePath = NON_DUMPABLE_PATH;

bool Executes(pid_t pid, const fs::path &image) {
  struct stat running {};
  struct stat file {};
  return stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &running) == 0 &&
         stat(image.c_str(), &file) == 0 && running.st_dev == file.st_dev && running.st_ino == file.st_ino;
}

void WaitUntil(const std::function<bool()> &condition, const std::string &failure,
               std::chrono::seconds patience = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error(failure);
    std::this_thread::sleep_for(5ms);
  }
}

// A process that bears the old version's name, and which one; 0 for none.
pid_t ProcessNamedLikeTheOldVersion() {
  std::error_code ignored;
  for (const fs::directory_entry &entry : fs::directory_iterator("/proc", ignored)) {
    std::string name;
    if (std::getline(std::ifstream(entry.path() / "comm"), name) && name == "Varnica.exe")
      return static_cast<pid_t>(std::stol(entry.path().filename().string()));
  }
  return 0;
}

// A utility that judges root's processes by their names is held up by every
// one of the old version's name, and earlier tests leave some behind for a
// while: new versions that live on for seconds after their test, Windows
// programs ending under Wine. They are let end first.
void WaitUntilNoProcessIsNamedLikeTheOldVersion() {
  WaitUntil([] { return ProcessNamedLikeTheOldVersion() == 0; },
            "process " + std::to_string(ProcessNamedLikeTheOldVersion()) + " of the old version's name never ended",
            120s);
}

// A process started through a launcher (setpriv, unshare) runs its image
// only once the launcher has executed it.
void WaitUntilExecuting(pid_t pid, const fs::path &image) {
  WaitUntil([&] { return Executes(pid, image); }, "process " + std::to_string(pid) + " never ran " + image.string());
}

// The state letter of /proc/PID/stat follows the name in parentheses.
bool HasEnded(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t nameEnd = stat.rfind(')');
  return nameEnd != std::string::npos && stat.compare(nameEnd, 3, ") Z") == 0;
}

// A PID namespace with a /proc of its own, whose first process sleeps, as a
// container's init would, so that what the utility starts in it lives on.
class TPidNamespace {
public:
  TPidNamespace()
      : FUnshare({"/usr/bin/unshare", "--pid", "--mount-proc", "--kill-child", "--", Sleep.string(), "600"}) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    const std::string children = "/proc/" + std::to_string(FUnshare.Pid()) + "/task/" +
                                 std::to_string(FUnshare.Pid()) + "/children";
    while (!(std::ifstream(children) >> FInit) || !Executes(FInit, Sleep)) {
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("the namespace's first process never ran");
      std::this_thread::sleep_for(5ms);
    }
  }

  // What runs a command in the namespace.
  std::vector<std::string> Enter() const {
    return {"/usr/bin/nsenter", "--target", std::to_string(FInit), "--pid", "--mount", "--"};
  }

private:
  const fs::path Sleep = fs::canonical("/bin/sleep");
  TBackgroundProcess FUnshare;
  pid_t FInit = 0;
};

// Makes the folder and `run` the folder owner's, below a scratch folder that
// every user may pass.
void HandOverToOwner(const TUpgradeFolder &folder, const fs::path &run) {
  fs::permissions(folder.Scratch().Path(), fs::perms(0755));
  fs::create_directory(run);
  GiveTo(Owner, folder.Dir());
  GiveTo(Owner, run);
}

struct TOutOfSight {
  const char *Name;
  uid_t OldVersionUser;
  uid_t UtilityUser;
  bool UtilityInNamespaceOfItsOwn;
  bool NonDumpable;
  unsigned Mode;
  bool UtilityInstalledByRoot = false;
  uid_t OldVersionOwner = Owner;
  // A link, in the run folder, that the old version is started through.
  const char *StartedThrough = nullptr;
};

void PrintTo(const TOutOfSight &scene, std::ostream *out) { *out << scene.Name; }

class OldVersionOutOfSight : public ::testing::TestWithParam<TOutOfSight> {
protected:
  void SetUp() override {
    const TOutOfSight &scene = GetParam();
    if (scene.OldVersionOwner == Root)
      WaitUntilNoProcessIsNamedLikeTheOldVersion();
    WriteFile(Folder.ProgramPath(), Old, scene.Mode);
    Folder.DeliverNewVersion();
    HandOverToOwner(Folder, Run);
    GiveEntryTo(scene.OldVersionOwner, Folder.ProgramPath());
    if (scene.UtilityInstalledByRoot)
      GiveEntryTo(Root, Folder.Utility());

    fs::path start = Folder.ProgramPath();
    if (scene.StartedThrough != nullptr) {
      start = Run / scene.StartedThrough;
      fs::create_symlink(Folder.ProgramPath(), start);
    }
    const fs::path ready = Run / "non-dumpable";
    OldVersion.emplace(Joined(As(scene.OldVersionUser), {start.string(), "60000", ready.string()}));
    WaitUntilExecuting(OldVersion->Pid(), Folder.ProgramPath());
    if (scene.NonDumpable) {
      ASSERT_TRUE(WaitForFile(ready)) << "the old version did not make itself non-dumpable";
    }
    if (scene.UtilityInNamespaceOfItsOwn)
      Namespace.emplace();
  }

  TRunResult RunUtility() const {
    const std::vector<std::string> launcher =
        Joined(Namespace ? Namespace->Enter() : std::vector<std::string>{}, As(GetParam().UtilityUser));
    TRunOptions options;
    options.Environment = EnvironmentRecordingTo(Record);
    return ::Run(Joined(launcher, {Folder.Utility().string()}), options);
  }

  const TUpgradeFolder Folder;
  // Where the processes of the folder's owner may write.
  const fs::path Run = Folder.Scratch() / "run";
  const fs::path Record = Run / "record";
  const std::string Old = ReadFile(GetParam().NonDumpable ? NonDumpablePath : FakeVarnicaPath);
  std::optional<TBackgroundProcess> OldVersion;
  std::optional<TPidNamespace> Namespace;
};

TEST_P(OldVersionOutOfSight, IsAwaitedAndTheNewVersionStartsOnlyOnceItHasEnded) {
  std::future<TRunResult> utility = std::async(std::launch::async, [this] { return RunUtility(); });
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(utility.wait_for(0s), std::future_status::timeout) << "the utility did not wait";
  EXPECT_EQ(Folder.Held("Varnica.exe"), Old);
  EXPECT_FALSE(fs::exists(Record)) << "a new version started while the old one ran";

  OldVersion->End();
  const TRunResult run = utility.get();

  EXPECT_EQ(run.StandardError, "");
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(Folder.Held("Varnica.exe"), NewVersion());
  EXPECT_EQ(ReadStartRecord(Record).Arguments, std::vector<std::string>{Folder.ProgramPath()});
}

TEST_P(OldVersionOutOfSight, KeepingOnGivesNoticeTwoWithBothFilesUnchanged) {
  const auto before = Snapshot(Folder.Dir());

  const TRunResult run = RunUtility();

  EXPECT_EQ(run.StandardError, NoticeLine(TNotice::OldVersionNotDeleted, Folder.ProgramPath()));
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(Snapshot(Folder.Dir()), before) << "mode and content are kept";
  EXPECT_FALSE(fs::exists(Record));
}

// The utility runs as the folder's owner, except in the first namespace,
// where it is root and so may inspect every process, but only those of its
// namespace.
INSTANTIATE_TEST_SUITE_P(
    Processes, OldVersionOutOfSight,
    ::testing::Values(TOutOfSight{"RunByAnotherUser", OtherUser, Owner, false, false, 0755},
                      TOutOfSight{"OutsideTheUtilitysPidNamespace", Root, Root, true, false, 0755},
                      TOutOfSight{"NonDumpable", Owner, Owner, false, true, 0755},
                      TOutOfSight{"ReadOnlyOfTheSameUser", Owner, Owner, false, false, 0555},
                      TOutOfSight{"ReadOnlyOfTheSameUserOutsideTheUtilitysPidNamespace", Owner, Owner, true, false,
                                  0555},
                      TOutOfSight{"RunByRootWithAUtilityItsUserMayNotWrite", Root, Owner, false, false, 0755, true}),
    [](const auto &info) { return std::string(info.param.Name); });

// Where the old version is root's own file, the utility's user may neither
// open it for writing nor see what root's processes execute: it judges them
// by what every user may read of them. Every process of root's that bears
// the old version's name and was started by a path that the utility's user
// cannot look up (another test's, a Windows program's under Wine) holds the
// run up, as it would a real one, so these tests run while no other does.
INSTANTIATE_TEST_SUITE_P(
    JudgedByWhatEveryUserSees, OldVersionOutOfSight,
    ::testing::Values(TOutOfSight{.Name = "OwnedAndRunByRoot",
                                  .OldVersionUser = Root,
                                  .UtilityUser = Owner,
                                  .UtilityInNamespaceOfItsOwn = false,
                                  .NonDumpable = false,
                                  .Mode = 0755,
                                  .OldVersionOwner = Root},
                      // Its name is then the link's.
                      TOutOfSight{.Name = "OwnedAndRunByRootStartedThroughALink",
                                  .OldVersionUser = Root,
                                  .UtilityUser = Owner,
                                  .UtilityInNamespaceOfItsOwn = false,
                                  .NonDumpable = false,
                                  .Mode = 0755,
                                  .OldVersionOwner = Root,
                                  .StartedThrough = "varnica"}),
    [](const auto &info) { return std::string(info.param.Name); });

// The folder owner's folder with an old version that does not run and the
// new version delivered.
class TOwnersFolder {
public:
  TOwnersFolder() {
    WaitUntilNoProcessIsNamedLikeTheOldVersion();
    Folder.PlaceOldVersion();
    Folder.DeliverNewVersion();
    HandOverToOwner(Folder, Run);
  }

  // The run said nothing, put the new version in place and started it.
  void ExpectUpgradedBy(const TRunResult &result) const {
    EXPECT_EQ(result.StandardError, "");
    EXPECT_TRUE(Folder.Held("Varnica.exe") == NewVersion()) << "the new version is not in place";
    EXPECT_EQ(ReadStartRecord(Record).Arguments, std::vector<std::string>{Folder.ProgramPath()});
  }

  const TUpgradeFolder Folder;
  const fs::path Run = Folder.Scratch() / "run";
  const fs::path Record = Run / "record";
};

// Root's processes are judged by the path they were started by, where the
// utility's user may look it up: root running another folder's old version
// by its absolute path does not hold up the upgrade, though its name is the
// old version's.
TEST(JudgedByWhatEveryUserSees, AnotherFoldersOldVersionRunByRootDoesNotHoldUpTheUpgrade) {
  const TOwnersFolder scene;
  GiveEntryTo(Root, scene.Folder.ProgramPath());
  const TUpgradeFolder another;
  another.PlaceOldVersion();
  const TBackgroundProcess elsewhere({another.ProgramPath(), "60000"});
  WaitUntilExecuting(elsewhere.Pid(), another.ProgramPath());
  TRunOptions options;
  options.Environment = EnvironmentRecordingTo(scene.Record);

  const TRunResult result = ::Run(Joined(As(Owner), {scene.Folder.Utility().string()}), options);

  scene.ExpectUpgradedBy(result);
  EXPECT_EQ(another.Held("Varnica.exe"), OldVersion());
}

// An old version of root's that has ended but whose parent has not yet
// learnt so still bears its name, but executes nothing any more.
TEST(JudgedByWhatEveryUserSees, AnEndedOldVersionRunByRootNotYetWaitedForDoesNotHoldUpTheUpgrade) {
  const TOwnersFolder scene;
  GiveEntryTo(Root, scene.Folder.ProgramPath());
  const TBackgroundProcess ended({scene.Folder.ProgramPath(), "60000"});
  WaitUntilExecuting(ended.Pid(), scene.Folder.ProgramPath());
  kill(ended.Pid(), SIGKILL);
  WaitUntil([&] { return HasEnded(ended.Pid()); }, "the old version did not end");
  TRunOptions options;
  options.Environment = EnvironmentRecordingTo(scene.Record);

  const TRunResult result = ::Run(Joined(As(Owner), {scene.Folder.Utility().string()}), options);

  scene.ExpectUpgradedBy(result);
}

// Where the utility may not write its own image, a write open of the old
// version that succeeds is still trusted once the kernel has shown that it
// keeps the running-image rule: the answer comes from an image of the
// utility's own in memory, and no look through /proc follows.
TEST(UtilityItsUserMayNotWrite, TrustsTheKernelWithoutLookingThroughProc) {
  const TOwnersFolder scene;
  GiveEntryTo(Root, scene.Folder.Utility());
  const fs::path trace = scene.Run / "trace";
  TRunOptions options;
  options.Environment = WithoutLeakCheck(EnvironmentRecordingTo(scene.Record));

  const TRunResult result = ::Run(Joined(As(Owner), {"/usr/bin/strace", "-y", "-o", trace.string(), "-e", "trace=openat",
                                                     scene.Folder.Utility().string()}),
                                  options);

  scene.ExpectUpgradedBy(result);
  const std::string calls = ReadFile(trace);
  EXPECT_NE(calls.find('<' + scene.Folder.Dir().string() + ">, \"Varnica.exe\", O_WRONLY"), std::string::npos)
      << calls;
  EXPECT_EQ(calls.find("\"/proc\""), std::string::npos) << calls;
}

} // namespace
