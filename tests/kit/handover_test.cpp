// The kit's hand-over, end to end: an application built with it delivers a
// new build, hands over to the real utility and exits; the utility puts the
// new version in its place and starts it. Where a vendor's own hand-over,
// written from the README's three steps alone, loses the upgrade, the same
// run by hand shows it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "image_file_system.h"
#include "scratch.h"
#include "start_record.h"
#include "upgrade_folder.h"
#include "users.h"

namespace {

namespace fs = std::filesystem;

const fs::path HandingApplication = HANDING_APPLICATION_PATH;

// The calls' results as the kit numbers them.
const std::string Delivered = "deliver status=0 error=0\n";
const std::string HandedOver = "hand-over status=0 error=0\n";

// How the application hands over: through the kit, or by hand.
struct TWay {
  const char *Name;
  bool Kit;
};
const TWay Ways[] = {{"kit", true}, {"by_hand", false}};
void PrintTo(const TWay &way, std::ostream *out) { *out << way.Name; }
std::string WayName(const ::testing::TestParamInfo<TWay> &info) { return info.param.Name; }

// The application installed as Varnica.exe beside the utility, and a new
// build, a program that records its start, waiting outside the folder.
class Application {
public:
  Application() {
    fs::copy_file(HandingApplication, FFolder.ProgramPath());
    WriteFile(NewBuild(), NewVersion(), 0644);
  }

  const TUpgradeFolder &Folder() const { return FFolder; }
  fs::path NewBuild() const { return FFolder.Scratch() / "new-build"; }

  // Runs the application as `program` from `workingDirectory`, the new
  // version recording its start and then running on for a while.
  TRunResult Run(const std::string &program, const std::vector<std::string> &arguments,
                 const fs::path &workingDirectory) const {
    TRunOptions options;
    options.WorkingDirectory = workingDirectory;
    options.Environment = EnvironmentRecordingTo(FFolder.Record(), EnvironmentWith("FAKE_VARNICA_SLEEP_MS=3000"));
    std::vector<std::string> command = {program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return ::Run(command, options);
  }
  TRunResult Run(const std::vector<std::string> &arguments) const {
    return Run(FFolder.ProgramPath(), arguments, FFolder.Dir());
  }

  // The new version in Varnica.exe's place, started, and no delivery left.
  void ExpectUpgraded(const TStartRecord &record) const {
    EXPECT_EQ(record.Arguments, std::vector<std::string>{FFolder.ProgramPath()});
    EXPECT_EQ(FFolder.Held("Varnica.exe"), NewVersion());
    EXPECT_EQ(FFolder.Held("Varnica.new"), TUpgradeFolder::Nothing);
  }

private:
  TUpgradeFolder FFolder;
};

class KitHandOver : public ::testing::TestWithParam<const char *> {};

// From a file and from memory, the one with a leftover Varnica.new of
// another build beside it, which the delivery replaces.
TEST_P(KitHandOver, ReplacesTheApplicationAndStartsTheNewVersion) {
  const Application application;
  application.Folder().DeliverFile(VersionImage("a leftover of an earlier delivery"), 0755);
  const TRunResult run = application.Run({"kit", GetParam(), application.NewBuild().string()});
  EXPECT_EQ(run.StandardOutput, Delivered + HandedOver);
  EXPECT_EQ(run.ExitStatus, 0);
  application.ExpectUpgraded(ReadStartRecord(application.Folder().Record()));
}
INSTANTIATE_TEST_SUITE_P(Deliveries, KitHandOver, ::testing::Values("install", "deliver-from-memory"));

struct TStart {
  const char *Name;
  // The program as the shell names it, and where it runs, relative to the
  // scratch folder; empty: the scratch folder.
  std::string Program;
  std::string WorkingDirectory;
};

void PrintTo(const TStart &start, std::ostream *out) { *out << start.Name; }

class StartedAnyWay : public ::testing::TestWithParam<std::tuple<TWay, TStart>> {};

// However the application was started, the kit finds its folder; by hand,
// the delivery and the utility are looked for in the current folder.
TEST_P(StartedAnyWay, HandsOverFromTheProgramsOwnFolder) {
  const auto &[way, start] = GetParam();
  const Application application;
  const fs::path scratch = application.Folder().Scratch().Path();
  fs::create_directory(scratch / "elsewhere");
  fs::create_symlink(application.Folder().ProgramPath(), scratch / "elsewhere" / "varnica");
  const bool fromItsFolder = start.WorkingDirectory == "app";
  const TRunResult run = application.Run(start.Program.empty() ? application.Folder().ProgramPath() : start.Program,
                                         {way.Kit ? "kit" : "by-hand", "install", application.NewBuild().string()},
                                         scratch / start.WorkingDirectory);
  if (!way.Kit && !fromItsFolder) {
    EXPECT_NE(run.ExitStatus, 0);
    EXPECT_EQ(application.Folder().Held("Varnica.exe"), ReadFile(HandingApplication)) << "the old version is kept";
    return;
  }
  EXPECT_EQ(run.ExitStatus, 0) << run.StandardOutput;
  application.ExpectUpgraded(ReadStartRecord(application.Folder().Record()));
}

const TStart Starts[] = {
    {"FromItsFolder", "./Varnica.exe", "app"},
    {"ByARelativePath", "app/Varnica.exe", ""},
    {"ByItsFullPathFromElsewhere", "", "elsewhere"}, // no program: its full path
    {"ThroughALinkFromElsewhere", "./varnica", "elsewhere"},
};
std::string StartName(const ::testing::TestParamInfo<std::tuple<TWay, TStart>> &info) {
  return std::string(std::get<0>(info.param).Name) + "_" + std::get<1>(info.param).Name;
}
INSTANTIATE_TEST_SUITE_P(Starts, StartedAnyWay,
                         ::testing::Combine(::testing::ValuesIn(Ways), ::testing::ValuesIn(Starts)), StartName);

class HeldDescriptor : public ::testing::TestWithParam<TWay> {};

// A single-instance lock the application holds open, inheritable, would
// reach the utility and, through it, the new version, which would find
// its lock taken.
TEST_P(HeldDescriptor, ReachesNeitherTheUtilityNorTheNewVersion) {
  const Application application;
  const fs::path lock = application.Folder().Dir() / "Varnica.lock";
  const TRunResult run = application.Run(
      {GetParam().Kit ? "kit" : "by-hand", "--hold", lock.string(), "install", application.NewBuild().string()});
  ASSERT_EQ(run.ExitStatus, 0) << run.StandardOutput;
  const TStartRecord record = ReadStartRecord(application.Folder().Record());
  application.ExpectUpgraded(record);
  if (GetParam().Kit)
    EXPECT_EQ(record.Descriptors, (std::vector<int>{0, 1, 2}));
  else
    EXPECT_GT(record.Descriptors.size(), 3u) << "by hand, the lock is handed on";
}

// The utility in a session of its own, so that the end of the
// application's terminal does not end the upgrade.
TEST(KitHandOverSession, StartsTheUtilityInASessionOfItsOwn) {
  const Application application;
  ASSERT_EQ(application.Run({"kit", "install", application.NewBuild().string()}).ExitStatus, 0);
  const TStartRecord record = ReadStartRecord(application.Folder().Record());
  std::ifstream stat("/proc/" + std::to_string(record.ProcessId) + "/stat");
  std::string field;
  for (int i = 0; i < 6; ++i)
    stat >> field;
  EXPECT_NE(field, std::to_string(getsid(0))) << "the new version runs in the test's session";
}
INSTANTIATE_TEST_SUITE_P(Ways, HeldDescriptor, ::testing::ValuesIn(Ways), WayName);

// A folder the application's user may not change refuses the delivery; the
// folder is left as it was.
TEST(KitErrors, AFolderTheUserMayNotWriteRefusesTheDeliveryAndKeepsTheFolder) {
  const Application application;
  fs::permissions(application.Folder().Scratch().Path(), fs::perms(0755));
  GiveEntryTo(OtherUser, application.NewBuild());
  const auto before = Snapshot(application.Folder().Dir());
  TRunOptions options;
  options.WorkingDirectory = application.Folder().Dir();
  const TRunResult run = ::Run(
      Joined(As(OtherUser), {application.Folder().ProgramPath(), "kit", "install", application.NewBuild().string()}),
      options);
  EXPECT_EQ(run.StandardOutput, "deliver status=3 error=13\n");
  EXPECT_EQ(run.ExitStatus, 1);
  EXPECT_EQ(Snapshot(application.Folder().Dir()), before);
}

TEST(KitErrors, AnUnreadableBuildIsReportedAndNothingIsDelivered) {
  const Application application;
  const TRunResult run = application.Run({"kit", "install", (application.Folder().Scratch() / "missing").string()});
  EXPECT_EQ(run.StandardOutput, "deliver status=2 error=2\n");
  EXPECT_EQ(application.Folder().Entries(), (std::vector<std::string>{"Varnica.exe", "Varnica_Upgrade_Utility.exe"}));
}

// A missing utility is reported and the delivery stays: the next start
// finds it and hands over again, once the utility is back.
TEST(KitErrors, AMissingUtilityIsReportedAndTheDeliveryIsHandedOverAtTheNextStart) {
  const Application application;
  fs::remove(application.Folder().Utility());
  const TRunResult failed = application.Run({"kit", "install", application.NewBuild().string()});
  EXPECT_EQ(failed.StandardOutput, Delivered + "hand-over status=5 error=2\n");
  EXPECT_EQ(failed.ExitStatus, 1);
  EXPECT_EQ(application.Folder().Held("Varnica.new"), NewVersion());

  EXPECT_EQ(application.Run({"kit", "look-for-leftover"}).StandardOutput,
            "look-for-leftover status=0 error=0\nleftover=1\n");
  fs::copy_file(UtilityPath, application.Folder().Utility());
  EXPECT_EQ(application.Run({"kit", "hand-over"}).StandardOutput, HandedOver);
  application.ExpectUpgraded(ReadStartRecord(application.Folder().Record()));
}

struct TLeftover {
  const char *Name;
  std::vector<std::string> Entries;
  int Found;
};
void PrintTo(const TLeftover &leftover, std::ostream *out) { *out << leftover.Name; }

class Leftover : public ::testing::TestWithParam<TLeftover> {};

TEST_P(Leftover, IsFoundInTheProgramsFolder) {
  const Application application;
  for (const std::string &entry : GetParam().Entries)
    WriteFile(application.Folder().Dir() / entry, NewVersion());
  // Looked for from another folder, which holds both names.
  for (const char *entry : {"Varnica.new", "Varnica.new.unwritten"})
    WriteFile(application.Folder().Scratch() / entry, NewVersion());
  const TRunResult run = application.Run(application.Folder().ProgramPath(), {"kit", "look-for-leftover"},
                                         application.Folder().Scratch().Path());
  EXPECT_EQ(run.StandardOutput,
            "look-for-leftover status=0 error=0\nleftover=" + std::to_string(GetParam().Found) + "\n");
}
INSTANTIATE_TEST_SUITE_P(Leftovers, Leftover,
                         ::testing::Values(TLeftover{"None", {}, 0}, TLeftover{"Delivery", {"Varnica.new"}, 1},
                                           TLeftover{"UnwrittenDelivery", {"Varnica.new.unwritten"}, 2},
                                           TLeftover{"Both", {"Varnica.new", "Varnica.new.unwritten"}, 1}),
                         [](const auto &info) { return info.param.Name; });

// A delivery the device once refused goes with the next whole one.
TEST(KitDelivery, RemovesAnUnwrittenDeliveryOnceANewOneIsWhole) {
  const Application application;
  WriteFile(application.Folder().Dir() / "Varnica.new.unwritten", OldVersion());
  EXPECT_EQ(application.Run({"kit", "deliver", application.NewBuild().string()}).StandardOutput, Delivered);
  EXPECT_EQ(application.Folder().Entries(),
            (std::vector<std::string>{"Varnica.exe", "Varnica.new", "Varnica_Upgrade_Utility.exe"}));
  EXPECT_EQ(application.Folder().Mode("Varnica.new"), 0755u) << "the running program's permissions";
}

// The power goes right after the delivery returned: the machine comes back
// with Varnica.new whole, where the kit delivered it.
class PowerCutAfterDelivery : public ::testing::TestWithParam<TWay> {};

TEST_P(PowerCutAfterDelivery, KeepsTheDelivery) {
  if (const std::string why = WhyNoLoopDevice(); !why.empty())
    GTEST_SKIP() << why;
  const TFileSystemKind ext4{"ext4", "64M", {"mkfs.ext4", "-q"}, {}, "commit=60", {"e2fsck", "-f", "-n"}, "",
                             true,   true};
  const Application application;
  const TScratchDir &scratch = application.Folder().Scratch();
  MakeFileSystem(ext4, scratch / "disk.img");
  {
    const TMountedImage mounted(scratch / "disk.img", scratch / "mnt", ext4.MountOptions);
    fs::copy_file(HandingApplication, mounted.Dir() / "Varnica.exe");
    fs::copy_file(UtilityPath, mounted.Dir() / "Varnica_Upgrade_Utility.exe");
    FlushAnUnrelatedFile(mounted.Dir());
    const TRunResult run = application.Run(
        mounted.Dir() / "Varnica.exe", {GetParam().Kit ? "kit" : "by-hand", "deliver", application.NewBuild().string()},
        mounted.Dir());
    ASSERT_EQ(run.StandardOutput, Delivered);
    CopyImage(scratch / "disk.img", scratch / "after-the-cut.img");
  }
  EXPECT_EQ(ReplayAndCheck(ext4, scratch / "after-the-cut.img", scratch / "copy"), "");
  const TMountedImage restarted(scratch / "after-the-cut.img", scratch / "copy", ext4.CopyMountOptions);
  const bool kept = ReadFile(restarted.Dir() / "Varnica.new") == NewVersion();
  EXPECT_EQ(kept, GetParam().Kit) << (GetParam().Kit ? "the kit's delivery is lost" : "an unflushed delivery is kept");
}
INSTANTIATE_TEST_SUITE_P(Ways, PowerCutAfterDelivery, ::testing::ValuesIn(Ways), WayName);

} // namespace
