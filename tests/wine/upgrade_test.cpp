// The upgrade's outcomes under Wine: the new version started as the
// design says, and the notices for a missing new version, which a delivered
// file that is no program counts as.

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>

#include "wine_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Whether every component of a Windows path after its drive is an 8.3 name.
bool IsShortForm(const std::string &path) {
  std::istringstream components(path.substr(path.find('\\') + 1));
  std::string component;
  while (std::getline(components, component, '\\')) {
    const std::size_t dot = component.find('.');
    const std::string name = component.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : component.substr(dot + 1);
    if (name.empty() || name.size() > 8 || extension.size() > 3 || extension.find('.') != std::string::npos ||
        component.find(' ') != std::string::npos)
      return false;
  }
  return true;
}

TEST(UpgradeUnderWine, StartsTheNewVersionByItsShortPathInTheCurrentDirectoryWithTheInheritedHandles) {
  TWineFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  // However long the new version runs, the utility does not wait for it.
  folder.MakeNextStartLinger(30s);
  const fs::path current = folder.Scratch() / "started from here";
  fs::create_directories(current);
  const fs::path handleFile = folder.Scratch() / "handle";

  TWineProcess launcher(WineCommand(InheritingLauncherPath, {WindowsPath(handleFile), WindowsPath(folder.Utility())}),
                        folder.RecordingEnvironment(), current);
  TRecord started = ReadRecord(folder.Record());
  ASSERT_FALSE(started.empty()) << "the new version was not started";
  // Counted from the new version's start, whatever Wine's starts took.
  EXPECT_EQ(launcher.Wait(20s), 0) << "the utility ended with another status, or waited for the new version";
  EXPECT_EQ(started["module"], folder.ProgramPath());
  // The scratch folder's name is too long for 8.3, so the short form differs.
  EXPECT_NE(started["command_line"], folder.ProgramPath());
  EXPECT_TRUE(IsShortForm(started["command_line"])) << started["command_line"];
  EXPECT_EQ(started["long_command_line"], folder.ProgramPath()) << "the command line is not the program's path";
  EXPECT_EQ(started["directory"], WindowsPath(current));
  EXPECT_EQ(started["handle"], "written");
  EXPECT_EQ(ReadFile(handleFile), "reached through the inherited handle\n");
  EXPECT_EQ(folder.Holds("Varnica.exe"), NewVersionHeld);
  EXPECT_EQ(folder.Holds("Varnica.new"), TWineFolder::Nothing);
}

// Started with no creation flags, the new version runs on the utility's own
// standard handles: a line it writes to its standard output reaches the file
// that the utility's was, where a console of its own would have taken it.
TEST(UpgradeUnderWine, TheNewVersionWritesToTheUtilitysOwnStandardOutput) {
  TWineFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  const fs::path output = folder.Scratch() / "standard output";

  const auto utility = folder.StartUtility({}, {"/bin/sh", "-c", "exec \"$@\" >\"$0\"", output.string()});
  EXPECT_EQ(utility->Wait(), 0);

  TRecord started = ReadRecord(folder.Record());
  ASSERT_FALSE(started.empty()) << "the new version was not started";
  EXPECT_EQ(started["standard_output"], "written");
  EXPECT_EQ(ReadFile(output), "written to the standard output\n");
}

TEST(UpgradeUnderWine, NoNewVersionGivesNoticeOneAndTouchesNothing) {
  TWineFolder folder;
  folder.PlaceOldVersion();
  const auto before = Snapshot(folder.Dir());

  const TNoticeRun run = folder.RunReadingNotice();

  ExpectNotice(run, TNotice::NewVersionMissing, folder.NewVersionPath());
  EXPECT_EQ(Snapshot(folder.Dir()), before);
  EXPECT_FALSE(fs::exists(folder.Record())) << "a version was started";
}

struct TNoProgram {
  const char *Case;
  std::string (*Content)();
};

void PrintTo(const TNoProgram &delivery, std::ostream *out) { *out << delivery.Case; }

// What a power cut leaves of a delivery written without a flush, a file of
// another kind, and a program's headers cut short: none of them replaces the
// old version, which still starts.
const TNoProgram NoPrograms[] = {
    {"Empty", [] { return std::string(); }},
    {"Text", [] { return std::string("This file is no program: Windows cannot start it.\r\n"); }},
    {"DosHeaderAlone", [] { return NewWindowsVersion().substr(0, 64); }},
    {"CutWithinItsHeaders", [] { return NewWindowsVersion().substr(0, 300); }},
};

class NoProgramDeliveredUnderWine : public testing::TestWithParam<TNoProgram> {};

TEST_P(NoProgramDeliveredUnderWine, CountsAsNoNewVersionAndTouchesNothing) {
  TWineFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverFile(GetParam().Content());
  const auto before = Snapshot(folder.Dir());

  const TNoticeRun run = folder.RunReadingNotice();

  ExpectNotice(run, TNotice::NewVersionMissing, folder.NewVersionPath());
  EXPECT_EQ(Snapshot(folder.Dir()), before);
  EXPECT_FALSE(fs::exists(folder.Record())) << "a version was started";
}

INSTANTIATE_TEST_SUITE_P(Deliveries, NoProgramDeliveredUnderWine, testing::ValuesIn(NoPrograms),
                         [](const testing::TestParamInfo<TNoProgram> &info) { return info.param.Case; });

// Explorer shows neither a hidden file nor a system file: the application
// would vanish from its users' sight. Read-only it stays, as delivered.
TEST(UpgradeUnderWine, AHiddenSystemReadOnlyDeliveryBecomesAVisibleReadOnlyProgram) {
  TWineFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  const fs::path record = folder.Scratch() / "attributes";
  const auto attributes = [&](const fs::path &file, std::vector<std::string> change) {
    fs::remove(record);
    change.insert(change.begin(), {WindowsPath(file), WindowsPath(record)});
    EXPECT_EQ(RunUnderWine(WineCommand(FileAttributesPath, change), WineEnvironment()), 0);
    return std::stoul(ReadRecord(record)["attributes"], nullptr, 16);
  };
  constexpr unsigned long ReadOnly = 0x1, Hidden = 0x2, System = 0x4;
  ASSERT_EQ(attributes(folder.NewVersion(), {"7"}) & (ReadOnly | Hidden | System), ReadOnly | Hidden | System);

  EXPECT_EQ(folder.RunUtility(), 0);

  EXPECT_FALSE(ReadRecord(folder.Record()).empty()) << "the new version was not started";
  EXPECT_EQ(folder.Holds("Varnica.exe"), NewVersionHeld);
  EXPECT_EQ(attributes(folder.Program(), {}) & (ReadOnly | Hidden | System), ReadOnly);
}

} // namespace
