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

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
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
  return stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &running) == 0 && stat(image.c_str(), &file) == 0 &&
         running.st_dev == file.st_dev && running.st_ino == file.st_ino;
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

// A process started through a launcher (setpriv, unshare) runs its image
// only once the launcher has executed it.
void WaitUntilExecuting(pid_t pid, const fs::path &image) {
  WaitUntil([&] { return Executes(pid, image); }, "process " + std::to_string(pid) + " never ran " + image.string());
}

// The child of `parent`, once it executes `image`.
pid_t ChildExecuting(pid_t parent, const fs::path &image) {
  const std::string children = "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
  pid_t child = 0;
  WaitUntil([&] { return std::ifstream(children) >> child && Executes(child, image); },
            "no child of process " + std::to_string(parent) + " ran " + image.string());
  return child;
}

// The state letter of /proc/PID/stat follows the name in parentheses.
bool IsInState(pid_t pid, char state) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t nameEnd = stat.rfind(')');
  return nameEnd != std::string::npos && stat.compare(nameEnd, 3, std::string(") ") + state) == 0;
}

bool HasEnded(pid_t pid) { return IsInState(pid, 'Z'); }

// A PID namespace with a /proc of its own, whose first process sleeps, as a
// container's init would, so that what the utility starts in it lives on. It
// is also the parent that a process of the namespace whose own parent ends
// is handed to, and it never asks after the end of one.
class TPidNamespace {
public:
  TPidNamespace()
      : FUnshare({"/usr/bin/unshare", "--pid", "--mount-proc", "--kill-child", "--", Sleep.string(), "600"}),
        FInit(ChildExecuting(FUnshare.Pid(), Sleep)) {}

  // What runs a command in the namespace: a launcher that waits for it.
  std::vector<std::string> Enter() const {
    return {"/usr/bin/nsenter", "--target", std::to_string(FInit), "--pid", "--mount", "--"};
  }

private:
  const fs::path Sleep = fs::canonical("/bin/sleep");
  TBackgroundProcess FUnshare;
  pid_t FInit = 0;
};

// A process of a scene that runs `image`, started in `place`, or beside the
// test where there is none. In a namespace it is the child of its launcher.
class TSceneProcess {
public:
  TSceneProcess(const TPidNamespace *place, const std::vector<std::string> &arguments, const fs::path &image)
      : FLaunched(place != nullptr), FLauncher(FLaunched ? Joined(place->Enter(), arguments) : arguments),
        FPid(FLaunched ? ChildExecuting(FLauncher.Pid(), image) : FLauncher.Pid()) {
    WaitUntilExecuting(FPid, image);
  }
  ~TSceneProcess() { End(); }
  TSceneProcess(const TSceneProcess &) = delete;
  TSceneProcess &operator=(const TSceneProcess &) = delete;

  pid_t Pid() const { return FPid; }

  void End() {
    if (FLaunched && FPid > 0)
      kill(FPid, SIGKILL);
    FPid = -1;
    FLauncher.End();
  }

  // Ends it while its parent does not ask after its end: the test, or the
  // launcher, stopped first. Were the launcher to go, whatever adopts
  // orphans on the machine would take it, and one that reaps (as tini or
  // systemd does) would leave nothing of it to look at.
  // A stop takes effect only when the launcher next runs, which may be
  // after it has reaped the ended old version: so it is seen stopped first.
  void EndUnheeded() {
    if (FLaunched) {
      kill(FLauncher.Pid(), SIGSTOP);
      WaitUntil([&] { return IsInState(FLauncher.Pid(), 'T'); }, "the launcher did not stop");
    }
    kill(FPid, SIGKILL);
  }

private:
  const bool FLaunched;
  TBackgroundProcess FLauncher;
  pid_t FPid;
};

// Makes the folder and `run` the folder owner's, below a scratch folder that
// every user may pass.
void HandOverToOwner(const TUpgradeFolder &folder, const fs::path &run) {
  fs::permissions(folder.Scratch().Path(), fs::perms(0755));
  fs::create_directory(run);
  GiveTo(Owner, folder.Dir());
  GiveTo(Owner, run);
}

// What runs in a PID namespace of its own: nothing, the utility alone, or
// the old version and the utility together, apart from the machine's other
// processes.
enum class TApart { Nothing, Utility, Scene };

struct TOutOfSight {
  const char *Name;
  uid_t OldVersionUser;
  uid_t UtilityUser;
  TApart InNamespaceOfItsOwn;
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
    if (scene.InNamespaceOfItsOwn != TApart::Nothing)
      Namespace.emplace();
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
    OldVersion.emplace(scene.InNamespaceOfItsOwn == TApart::Scene ? &*Namespace : nullptr,
                       Joined(As(scene.OldVersionUser), {start.string(), "60000", ready.string()}),
                       Folder.ProgramPath());
    if (scene.NonDumpable) {
      ASSERT_TRUE(WaitForFile(ready)) << "the old version did not make itself non-dumpable";
    }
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
  std::optional<TPidNamespace> Namespace;
  std::optional<TSceneProcess> OldVersion;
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
    ::testing::Values(
        TOutOfSight{"RunByAnotherUser", OtherUser, Owner, TApart::Nothing, false, 0755},
        TOutOfSight{"OutsideTheUtilitysPidNamespace", Root, Root, TApart::Utility, false, 0755},
        TOutOfSight{"NonDumpable", Owner, Owner, TApart::Nothing, true, 0755},
        TOutOfSight{"ReadOnlyOfTheSameUser", Owner, Owner, TApart::Nothing, false, 0555},
        TOutOfSight{"ReadOnlyOfTheSameUserOutsideTheUtilitysPidNamespace", Owner, Owner, TApart::Utility, false, 0555},
        TOutOfSight{"RunByRootWithAUtilityItsUserMayNotWrite", Root, Owner, TApart::Nothing, false, 0755, true}),
    [](const auto &info) { return std::string(info.param.Name); });

// Where the old version is root's own file, the utility's user may neither
// open it for writing nor see what root's processes execute: it judges them
// by what every user may read of them. Every process of root's that bears
// the old version's name and was started by a path that the utility's user
// cannot look up (another test's, a Windows program's under Wine, a
// vendor's application) would hold the run up, as a real one does, so the
// scene runs in a PID namespace of its own, where only its own processes
// are in sight.
INSTANTIATE_TEST_SUITE_P(JudgedByWhatEveryUserSees, OldVersionOutOfSight,
                         ::testing::Values(TOutOfSight{.Name = "OwnedAndRunByRoot",
                                                       .OldVersionUser = Root,
                                                       .UtilityUser = Owner,
                                                       .InNamespaceOfItsOwn = TApart::Scene,
                                                       .NonDumpable = false,
                                                       .Mode = 0755,
                                                       .OldVersionOwner = Root},
                                           // Its name is then the link's.
                                           TOutOfSight{.Name = "OwnedAndRunByRootStartedThroughALink",
                                                       .OldVersionUser = Root,
                                                       .UtilityUser = Owner,
                                                       .InNamespaceOfItsOwn = TApart::Scene,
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

// The same folder in a PID namespace of its own, where a utility that
// judges root's processes by their names sees none but the scene's.
struct TOwnersFolderApart : TOwnersFolder {
  TRunResult RunUtilityAsOwner() const {
    TRunOptions options;
    options.Environment = EnvironmentRecordingTo(Record);
    return ::Run(Joined(Place.Enter(), Joined(As(Owner), {Folder.Utility().string()})), options);
  }

  const TPidNamespace Place;
};

// Root's processes are judged by the path they were started by, where the
// utility's user may look it up: root running another folder's old version
// by its absolute path does not hold up the upgrade, though its name is the
// old version's.
TEST(JudgedByWhatEveryUserSees, AnotherFoldersOldVersionRunByRootDoesNotHoldUpTheUpgrade) {
  const TOwnersFolderApart scene;
  GiveEntryTo(Root, scene.Folder.ProgramPath());
  const TUpgradeFolder another;
  another.PlaceOldVersion();
  const TSceneProcess elsewhere(&scene.Place, {another.ProgramPath(), "60000"}, another.ProgramPath());

  const TRunResult result = scene.RunUtilityAsOwner();

  scene.ExpectUpgradedBy(result);
  EXPECT_EQ(another.Held("Varnica.exe"), OldVersion());
}

// An old version of root's that has ended but whose parent has not yet
// learnt so still bears its name, but executes nothing any more.
TEST(JudgedByWhatEveryUserSees, AnEndedOldVersionRunByRootNotYetWaitedForDoesNotHoldUpTheUpgrade) {
  const TOwnersFolderApart scene;
  GiveEntryTo(Root, scene.Folder.ProgramPath());
  TSceneProcess ended(&scene.Place, {scene.Folder.ProgramPath(), "60000"}, scene.Folder.ProgramPath());
  ended.EndUnheeded();
  WaitUntil([&] { return HasEnded(ended.Pid()); }, "the old version did not end");

  const TRunResult result = scene.RunUtilityAsOwner();

  scene.ExpectUpgradedBy(result);
}

// --- Started through the loader ---------------------------------------------

// The dynamic loader run as a program maps the old version executable itself,
// without the kernel's exec, so the kernel would let its file be opened for
// writing and removed while it runs.
const fs::path Loader = "/lib64/ld-linux-x86-64.so.2";

// Whether `pid` maps the file at `path` executable, as the loader does once
// it has loaded the program.
bool MapsExecutable(pid_t pid, const std::string &path) {
  std::istringstream maps(ReadFile("/proc/" + std::to_string(pid) + "/maps"));
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, permissions, offset, device, inode, mapped;
    if (fields >> range >> permissions >> offset >> device >> inode >> mapped && mapped == path &&
        permissions.size() > 2 && permissions[2] == 'x')
      return true;
  }
  return false;
}

// The folder made the merged folder of an overlay, mounted over it in a
// mount namespace of the test's own, with its files in a layer beneath:
// what is written in it meanwhile goes to the upper layer, as in a
// container.
class TOverlayOverFolder {
public:
  explicit TOverlayOverFolder(const TUpgradeFolder &folder) : FDir(folder.Dir()) {
    const fs::path upper = folder.Scratch() / "upper";
    const fs::path work = folder.Scratch() / "work";
    fs::create_directory(upper);
    fs::create_directory(work);
    const std::string options =
        "lowerdir=" + FDir.string() + ",upperdir=" + upper.string() + ",workdir=" + work.string();
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("overlay", FDir.c_str(), "overlay", 0, options.c_str()) != 0)
      throw std::runtime_error("no overlay over " + FDir.string() + ": " + std::strerror(errno));
  }
  ~TOverlayOverFolder() { umount2(FDir.c_str(), MNT_DETACH); }
  TOverlayOverFolder(const TOverlayOverFolder &) = delete;
  TOverlayOverFolder &operator=(const TOverlayOverFolder &) = delete;

private:
  fs::path FDir;
};

struct TThroughTheLoader {
  const char *Name;
  uid_t User; // runs the old version and the utility
  unsigned Mode;
  bool OnOverlay = false;
};

void PrintTo(const TThroughTheLoader &scene, std::ostream *out) { *out << scene.Name; }

class OldVersionThroughTheLoader : public ::testing::TestWithParam<TThroughTheLoader> {
protected:
  void SetUp() override {
    if (!fs::exists(Loader))
      GTEST_SKIP() << "no loader at " << Loader;
    if (GetParam().OnOverlay)
      Overlay.emplace(Folder);
    WriteFile(Folder.ProgramPath(), FakeVarnica, GetParam().Mode);
    Folder.DeliverNewVersion();
    HandOverToOwner(Folder, Run);
    if (GetParam().User == Root)
      GiveTo(Root, Folder.Dir());
    OldVersion.emplace(Joined(As(GetParam().User), {Loader.string(), Folder.ProgramPath(), "60000"}));
    WaitUntil([&] { return MapsExecutable(OldVersion->Pid(), Folder.ProgramPath()); },
              "the loader never mapped the old version");
  }

  TRunResult RunUtility() const {
    TRunOptions options;
    options.Environment = EnvironmentRecordingTo(Record);
    return ::Run(Joined(As(GetParam().User), {Folder.Utility().string()}), options);
  }

  const TUpgradeFolder Folder;
  const fs::path Run = Folder.Scratch() / "run";
  const fs::path Record = Run / "record";
  const std::string FakeVarnica = ReadFile(FakeVarnicaPath);
  std::optional<TOverlayOverFolder> Overlay;
  std::optional<TBackgroundProcess> OldVersion;
};

TEST_P(OldVersionThroughTheLoader, KeepingOnGivesNoticeTwoWithBothFilesUnchanged) {
  const auto before = Snapshot(Folder.Dir());

  const TRunResult run = RunUtility();

  EXPECT_EQ(run.StandardError, NoticeLine(TNotice::OldVersionNotDeleted, Folder.ProgramPath()));
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(Snapshot(Folder.Dir()), before);
  EXPECT_FALSE(fs::exists(Record)) << "a new version started while the old one ran";
}

// The folder owner's own file lets the utility take a lease on it, which
// tells at once whether anything else holds it; root may take one on any
// file. A read-only file is opened by lending the owner's write bit. On
// overlayfs the lease is granted although the loader maps the file.
INSTANTIATE_TEST_SUITE_P(Processes, OldVersionThroughTheLoader,
                         ::testing::Values(TThroughTheLoader{"OfTheFoldersOwner", Owner, 0755},
                                           TThroughTheLoader{"ReadOnlyOfTheFoldersOwner", Owner, 0555},
                                           TThroughTheLoader{"OfRoot", Root, 0755},
                                           TThroughTheLoader{"OfTheFoldersOwnerOnOverlayfs", Owner, 0755, true},
                                           TThroughTheLoader{"OfRootOnOverlayfs", Root, 0755, true}),
                         [](const auto &info) { return std::string(info.param.Name); });

// A process that merely reads the old version (a backup, a scanner) holds
// its file without executing it, and does not hold up the upgrade.
TEST(OldVersionMerelyRead, DoesNotHoldUpTheUpgrade) {
  const TOwnersFolder scene;
  const TBackgroundProcess reader({"/bin/sh", "-c", "exec /bin/sleep 60 < \"$0\"", scene.Folder.ProgramPath()});
  WaitUntil(
      [&] { return fs::read_symlink("/proc/" + std::to_string(reader.Pid()) + "/fd/0") == scene.Folder.ProgramPath(); },
      "the reader never opened the old version");
  TRunOptions options;
  options.Environment = EnvironmentRecordingTo(scene.Record);

  const TRunResult result = ::Run(Joined(As(Owner), {scene.Folder.Utility().string()}), options);

  scene.ExpectUpgradedBy(result);
}

// --- Among many processes ---------------------------------------------------

const fs::path IdleProcessesPath = IDLE_PROCESSES_PATH;

// How the old version holds out where the kernel cannot tell: only the
// mappings of the processes show it.
enum class THoldOut { StartedThroughTheLoader, StartedThroughTheLoaderAndHeldByAReader, MappedByAnotherProcess };

struct TAmongMany {
  const char *Name;
  THoldOut HoldOut;
};

void PrintTo(const TAmongMany &scene, std::ostream *out) { *out << scene.Name; }

// A PID namespace of the test's own filled with 10,000 idle processes of
// about two dozen mappings each, started before the old version, so that
// it is the last that a look through them comes to.
class OldVersionAmongManyProcesses : public ::testing::TestWithParam<TAmongMany> {
protected:
  static constexpr int Processes = 10000;

  void SetUp() override {
    if (!fs::exists(Loader))
      GTEST_SKIP() << "no loader at " << Loader;
    Folder.PlaceOldVersion();
    Folder.DeliverNewVersion();
    const bool mapped = GetParam().HoldOut == THoldOut::MappedByAnotherProcess;
    std::vector<std::string> idle = {IdleProcessesPath.string(), std::to_string(Processes), Ready.string()};
    if (mapped)
      idle.push_back(Folder.ProgramPath());
    Idle.emplace(Joined(Place.Enter(), idle));
    ASSERT_TRUE(WaitForFile(Ready, 240s)) << "the idle processes were not all started";
    if (mapped)
      return;
    OldVersion.emplace(&Place, std::vector<std::string>{Loader.string(), Folder.ProgramPath(), "60000"},
                       fs::canonical(Loader));
    WaitUntil([&] { return MapsExecutable(OldVersion->Pid(), Folder.ProgramPath()); },
              "the loader never mapped the old version");
    if (GetParam().HoldOut == THoldOut::StartedThroughTheLoaderAndHeldByAReader)
      Reader.emplace(&Place,
                     std::vector<std::string>{"/bin/sh", "-c", "exec /bin/sleep 600 < \"$0\"", Folder.ProgramPath()},
                     fs::canonical("/bin/sleep"));
  }

  const TUpgradeFolder Folder;
  const fs::path Ready = Folder.Scratch() / "ready";
  const TPidNamespace Place;
  std::optional<TBackgroundProcess> Idle;
  std::optional<TSceneProcess> OldVersion;
  std::optional<TSceneProcess> Reader;
};

TEST_P(OldVersionAmongManyProcesses, IsFoundAndKeptWithNoticeTwo) {
  const auto before = Snapshot(Folder.Dir());
  TRunOptions options;
  options.Environment = EnvironmentRecordingTo(Folder.Record());

  const TRunResult run = ::Run(Joined(Place.Enter(), {Folder.Utility().string()}), options);

  EXPECT_EQ(run.StandardError, NoticeLine(TNotice::OldVersionNotDeleted, Folder.ProgramPath()));
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(Snapshot(Folder.Dir()), before);
  EXPECT_FALSE(fs::exists(Folder.Record())) << "a new version started while the old one ran";
}

INSTANTIATE_TEST_SUITE_P(TenThousand, OldVersionAmongManyProcesses,
                         ::testing::Values(TAmongMany{"StartedThroughTheLoader", THoldOut::StartedThroughTheLoader},
                                           TAmongMany{"StartedThroughTheLoaderAndHeldByAReader",
                                                      THoldOut::StartedThroughTheLoaderAndHeldByAReader},
                                           TAmongMany{"MappedByAnotherProcess", THoldOut::MappedByAnotherProcess}),
                         [](const auto &info) { return std::string(info.param.Name); });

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

  const TRunResult result = ::Run(Joined(As(Owner), {"/usr/bin/strace", "-y", "-o", trace.string(), "-e",
                                                     "trace=openat", scene.Folder.Utility().string()}),
                                  options);

  scene.ExpectUpgradedBy(result);
  const std::string calls = ReadFile(trace);
  EXPECT_NE(calls.find('<' + scene.Folder.Dir().string() + ">, \"Varnica.exe\", O_WRONLY"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("\"/proc\""), std::string::npos) << calls;
}

} // namespace
