// The upgrade's outcomes under Wine: the new version started as the
// design says, and the notices for a missing new version, which a delivered
// file that is no whole program of this Windows counts as.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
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

std::uint32_t ValueAt(const std::string &image, std::size_t offset, std::size_t size) {
  std::uint32_t value = 0;
  std::memcpy(&value, image.data() + offset, size);
  return value;
}

// Where the new version's headers hold what a test changes: the file
// header's fields, and the optional header's, whose data directories, the
// certificate table's among them, lie further on in a PE32+ one than in
// the 32-bit executable's PE32 one.
std::size_t FileHeaderAt(const std::string &image) { return ValueAt(image, 0x3c, 4) + 4; }
std::size_t OptionalHeaderAt(const std::string &image) { return FileHeaderAt(image) + 20; }
std::size_t CertificateTableAt(const std::string &image) {
  constexpr std::uint32_t Pe32Plus = 0x20b;
  return OptionalHeaderAt(image) + (ValueAt(image, OptionalHeaderAt(image), 2) == Pe32Plus ? 144 : 128);
}

// The new version with the `size` bytes at `offset` set to `value`.
std::string NewVersionWith(std::size_t (*at)(const std::string &), std::size_t offset, std::uint32_t value,
                           std::size_t size) {
  std::string image = NewWindowsVersion();
  std::memcpy(image.data() + at(image) + offset, &value, size);
  return image;
}

// Where the new version's last section ends in its file.
std::size_t EndOfLastSection(const std::string &image) {
  const std::size_t sections = ValueAt(image, FileHeaderAt(image) + 2, 2);
  const std::size_t table = OptionalHeaderAt(image) + ValueAt(image, FileHeaderAt(image) + 16, 2);
  std::size_t end = 0;
  for (std::size_t section = 0; section < sections; ++section) {
    const std::size_t header = table + section * 40;
    end = std::max<std::size_t>(end, ValueAt(image, header + 20, 4) + ValueAt(image, header + 16, 4));
  }
  return end;
}

constexpr std::size_t Machine = 0, Characteristics = 18, Subsystem = 68;

// What a power cut leaves of a delivery written without a flush, a file of
// another kind, a program cut short while it was written, and programs that
// this Windows does not start: none of them replaces the old version, which
// still starts.
const TNoProgram NoPrograms[] = {
    {"Empty", [] { return std::string(); }},
    {"Text", [] { return std::string("This file is no program: Windows cannot start it.\r\n"); }},
    {"DosHeaderAlone", [] { return NewWindowsVersion().substr(0, 64); }},
    {"CutWithinItsHeaders", [] { return NewWindowsVersion().substr(0, 300); }},
    {"CutAtAThird", [] { return NewWindowsVersion().substr(0, NewWindowsVersion().size() / 3); }},
    {"CutAtTwoThirds", [] { return NewWindowsVersion().substr(0, NewWindowsVersion().size() * 2 / 3); }},
    {"CutJustShortOfTheEndOfItsLastSection",
     [] { return NewWindowsVersion().substr(0, EndOfLastSection(NewWindowsVersion()) - 1); }},
    {"CertificateTableBeyondItsEnd",
     [] {
       std::string image = NewVersionWith(CertificateTableAt, 4, 8, 4);
       const auto end = static_cast<std::uint32_t>(image.size());
       std::memcpy(image.data() + CertificateTableAt(image), &end, 4);
       return image;
     }},
    {"Library", [] { return NewVersionWith(FileHeaderAt, Characteristics, 0x2022, 2); }},
    {"EfiApplication", [] { return NewVersionWith(OptionalHeaderAt, Subsystem, 10, 2); }},
    {"NativeImage", [] { return NewVersionWith(OptionalHeaderAt, Subsystem, 1, 2); }},
    {"ForArm64", [] { return NewVersionWith(FileHeaderAt, Machine, 0xAA64, 2); }},
};

class NoProgramDeliveredUnderWine : public testing::TestWithParam<TNoProgram> {};

TEST_P(NoProgramDeliveredUnderWine, CountsAsNoNewVersionAndTouchesNothingAndTheNextRunCompletesOnceItIsWhole) {
  TWineFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverFile(GetParam().Content());
  const auto before = Snapshot(folder.Dir());

  const TNoticeRun run = folder.RunReadingNotice();

  ExpectNotice(run, TNotice::NewVersionMissing, folder.NewVersionPath());
  EXPECT_EQ(Snapshot(folder.Dir()), before);
  EXPECT_FALSE(fs::exists(folder.Record())) << "a version was started";

  folder.DeliverNewVersion();
  EXPECT_EQ(folder.RunUtility(), 0);
  EXPECT_FALSE(ReadRecord(folder.Record()).empty()) << "the whole new version was not started";
  EXPECT_EQ(folder.Holds("Varnica.exe"), NewVersionHeld);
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
