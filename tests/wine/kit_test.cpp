// The hand-over kit under Wine, end to end with the Windows utility: the
// sample application upgrading itself, and an application handing over
// through the kit where a hand-over written by hand from the README's steps
// loses the upgrade or its flush.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "wine_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path HandingApplicationPath = WINDOWS_FIXTURES_DIR "/handing_application.exe";
const fs::path WindowsSamplePath[] = {WINDOWS_SAMPLES_DIR "/varnica_sample_v1.exe",
                                      WINDOWS_SAMPLES_DIR "/varnica_sample_v2.exe"};

const std::string Delivered = "deliver status=0 error=0\n";
const std::string HandedOver = "hand-over status=0 error=0\n";

TRunResult RunWindowsProgram(const fs::path &program, const std::vector<std::string> &arguments,
                             const std::vector<std::string> &environment, const fs::path &workingDirectory) {
  TRunOptions options;
  options.Environment = environment;
  options.WorkingDirectory = workingDirectory;
  TRunResult run = Run(WineCommand(program, arguments), options);
  // A Windows program's lines end in CR LF.
  std::erase(run.StandardOutput, '\r');
  return run;
}

// Whether Varnica.exe came to hold `content`, with no Varnica.new left.
bool BecomesProgram(const TWineFolder &folder, const std::string &content) {
  for (const auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(100ms))
    if (folder.Held("Varnica.exe") == content && folder.Held("Varnica.new") == TWineFolder::Nothing)
      return true;
  return false;
}

TEST(KitUnderWine, TheSampleDeliversVersionTwoWhichThenSaysSo) {
  TWineFolder folder;
  fs::copy_file(WindowsSamplePath[0], folder.Program());
  const TRunResult installed = RunWindowsProgram(folder.Program(), {"--install", WindowsPath(WindowsSamplePath[1])},
                                                 WineEnvironment(), folder.Scratch().Path());
  EXPECT_NE(installed.StandardOutput.find("Version 1: handing over to the upgrade utility."), std::string::npos)
      << installed.StandardOutput;
  ASSERT_TRUE(BecomesProgram(folder, ReadFile(WindowsSamplePath[1])));
  const TRunResult second = RunWindowsProgram(folder.Program(), {}, WineEnvironment(), folder.Dir());
  EXPECT_NE(second.StandardOutput.find("Varnica sample application, version 2"), std::string::npos)
      << second.StandardOutput;
}

// The application installed as Varnica.exe beside the utility; the new
// build it is to deliver, which records its start, waiting outside the
// folder.
fs::path InstallApplication(const TWineFolder &folder) {
  fs::copy_file(HandingApplicationPath, folder.Program());
  const fs::path newBuild = folder.Scratch() / "new-build.exe";
  WriteFile(newBuild, NewWindowsVersion());
  return newBuild;
}

// The hand-over reported done, and the new version started in Varnica.exe's
// place; `handle` is what became of a handle the application announced.
void ExpectUpgraded(const TWineFolder &folder, const TRunResult &run, const std::string &handle) {
  EXPECT_EQ(run.StandardOutput, Delivered + HandedOver);
  ASSERT_TRUE(BecomesProgram(folder, NewWindowsVersion()));
  const TRecord started = ReadRecord(folder.Record());
  EXPECT_EQ(started.at("module"), folder.ProgramPath());
  EXPECT_EQ(started.at("handle"), handle) << "a handle of the application came";
}

TRunResult RunKitInstall(const TWineFolder &folder, const fs::path &newBuild) {
  return RunWindowsProgram(folder.Program(), {"kit", "install", WindowsPath(newBuild)}, folder.RecordingEnvironment(),
                           folder.Dir());
}

class KitFolderNamesUnderWine : public ::testing::TestWithParam<std::string> {};

// The kit finds its folder through the wide calls, whatever its name.
TEST_P(KitFolderNamesUnderWine, HandsOverThere) {
  TWineFolder folder(GetParam());
  const fs::path newBuild = InstallApplication(folder);
  ExpectUpgraded(folder, RunKitInstall(folder, newBuild), "none");
}
INSTANTIATE_TEST_SUITE_P(Folders, KitFolderNamesUnderWine,
                         ::testing::Values("Program Files/Varnica Suite", "%s%n%d", "Überprüfung ŝ Ελληνικά 日本"));

// A missing utility is reported; the delivery stays for the next start.
TEST(KitUnderWine, AMissingUtilityIsReportedAndTheDeliveryKept) {
  TWineFolder folder;
  const fs::path newBuild = InstallApplication(folder);
  fs::remove(folder.Utility());
  EXPECT_EQ(RunKitInstall(folder, newBuild).StandardOutput, Delivered + "hand-over status=5 error=2\n");
  EXPECT_EQ(folder.Holds("Varnica.new"), NewVersionHeld);
  EXPECT_EQ(folder.Held("Varnica.exe"), ReadFile(HandingApplicationPath));
}

// How the application hands over: through the kit, or by hand.
struct TWay {
  const char *Name;
  bool Kit;
};
void PrintTo(const TWay &way, std::ostream *out) { *out << way.Name; }

// A mistake of a hand-over made by hand: what the folder holds before, how
// the application runs, and what is seen of the hand-over made by hand.
struct TMistake {
  const char *Name;
  std::function<void(const TWineFolder &)> Prepare;
  bool HoldsAHandle;
  bool FromAnotherFolder;
  std::function<void(const TWineFolder &, const TRunResult &)> ExpectByHand;
};
void PrintTo(const TMistake &mistake, std::ostream *out) { *out << mistake.Name; }

void Nothing(const TWineFolder &) {}

const TMistake Mistakes[] = {
    {"FolderFlushedThroughAHandleForReading", Nothing, false, false,
     [](const TWineFolder &, const TRunResult &run) {
       EXPECT_EQ(run.StandardOutput, "deliver status=4 error=5\n" + HandedOver);
     }},
    {"RenameOverALeftoverDelivery", [](const TWineFolder &folder) { folder.DeliverFile(OldWindowsVersion()); }, false,
     false,
     [](const TWineFolder &folder, const TRunResult &run) {
       EXPECT_EQ(run.StandardOutput, "deliver status=3 error=183\n");
       EXPECT_EQ(folder.Holds("Varnica.new"), OldVersionHeld) << "the leftover is not replaced";
     }},
    {"InheritableHandleHandedOn", Nothing, true, false,
     [](const TWineFolder &folder, const TRunResult &) {
       ASSERT_TRUE(BecomesProgram(folder, NewWindowsVersion()));
       EXPECT_EQ(ReadRecord(folder.Record())["handle"], "written") << "the new version holds the lock";
     }},
    {"StartedFromAnotherFolder", Nothing, false, true,
     [](const TWineFolder &folder, const TRunResult &run) {
       EXPECT_EQ(run.StandardOutput, "deliver status=4 error=5\nhand-over status=5 error=2\n");
       EXPECT_EQ(folder.Holds("Varnica.new"), TWineFolder::Nothing) << "delivered elsewhere";
     }},
};

class HandOverUnderWine : public ::testing::TestWithParam<std::tuple<TWay, TMistake>> {};

TEST_P(HandOverUnderWine, CompletesTheUpgradeThroughTheKit) {
  const auto &[way, mistake] = GetParam();
  TWineFolder folder;
  const fs::path newBuild = InstallApplication(folder);
  mistake.Prepare(folder);
  std::vector<std::string> arguments = {way.Kit ? "kit" : "by-hand"};
  if (mistake.HoldsAHandle)
    arguments.insert(arguments.end(), {"--hold", WindowsPath(folder.Dir() / "Varnica.lock")});
  arguments.insert(arguments.end(), {"install", WindowsPath(newBuild)});
  const TRunResult run = RunWindowsProgram(folder.Program(), arguments, folder.RecordingEnvironment(),
                                           mistake.FromAnotherFolder ? folder.Scratch().Path() : folder.Dir());
  if (!way.Kit)
    return mistake.ExpectByHand(folder, run);
  ExpectUpgraded(folder, run, mistake.HoldsAHandle ? "failed" : "none");
}

const TWay Ways[] = {{"kit", true}, {"by_hand", false}};
INSTANTIATE_TEST_SUITE_P(Mistakes, HandOverUnderWine,
                         ::testing::Combine(::testing::ValuesIn(Ways), ::testing::ValuesIn(Mistakes)),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param).Name) + "_" + std::get<1>(info.param).Name;
                         });

} // namespace
