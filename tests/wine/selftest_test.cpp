// The vendor's self-test under Wine, beside the real utility and beside a
// stand-in that loses the application: it passes the one, every scenario
// passing or skipped with its reason, and names the scenario the other
// fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>

#include "scratch.h"
#include "wine_run.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path SelftestPath = WINDOWS_SELFTEST_PATH;
const fs::path LostApplicationPath = WINDOWS_FIXTURES_DIR "/lost_application.exe";

struct TSelftestRun {
  const char *Case;
  fs::path Utility;
  int Status;
  // Lines of the self-test's output that must be there, and the start of
  // those that must not.
  std::vector<std::string> Lines;
  const char *Forbidden;
};

const TSelftestRun SelftestRuns[] = {
    {"BesideTheUtilityPassesInBothPlaces",
     WindowsUtilityPath,
     0,
     {"PASS temp/happy", "PASS folder/happy", "PASS temp/pace", "PASS folder/pace", "PASSED: 0 failed"},
     "FAIL"},
    {"BesideAUtilityThatLosesTheApplicationFailsNamingTheScenario",
     LostApplicationPath,
     1,
     {"FAIL temp/happy: no notice; Varnica.exe holds nothing, Varnica.new the new version; nothing started",
      "FAIL folder/happy: no notice; Varnica.exe holds nothing, Varnica.new the new version; nothing started"},
     "PASS temp/happy"},
};

void PrintTo(const TSelftestRun &run, std::ostream *out) { *out << run.Case; }

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool HoldsLineStartingWith(const std::vector<std::string> &lines, const std::string &start) {
  for (const std::string &line : lines)
    if (line.starts_with(start))
      return true;
  return false;
}

// The folders kept on drive C: (the prefix's %TEMP%) for failed scenarios,
// removed with the run's scratch folder that holds them, as the prefix
// outlives the test.
void RemoveFoldersKeptOnDriveC(const std::vector<std::string> &lines) {
  const std::string kept = "(kept in C:\\";
  for (const std::string &line : lines) {
    const std::size_t at = line.find(kept);
    if (at == std::string::npos)
      continue;
    std::string path = line.substr(at + kept.size(), line.rfind(')') - at - kept.size());
    std::replace(path.begin(), path.end(), '\\', '/');
    const fs::path scratch = (fs::path(WINE_SESSION_DIR) / "prefix" / "drive_c" / path).parent_path();
    if (scratch.filename().string().starts_with("Varnica_Selftest_"))
      fs::remove_all(scratch);
  }
}

class SelftestUnderWine : public testing::TestWithParam<TSelftestRun> {};

TEST_P(SelftestUnderWine, JudgesTheUtilityBesideIt) {
  const TSelftestRun &run = GetParam();
  TScratchDir scratch;
  fs::create_directories(scratch / "kit");
  fs::create_directories(scratch / "install folder");
  fs::copy_file(SelftestPath, scratch / "kit" / "Varnica_Upgrade_Selftest.exe");
  fs::copy_file(run.Utility, scratch / "kit" / "Varnica_Upgrade_Utility.exe");
  const fs::path output = scratch / "output";
  std::vector<std::string> command = {"/bin/sh", "-c", "exec \"$@\" >\"$0\"", output.string()};
  for (const std::string &part :
       WineCommand(scratch / "kit" / "Varnica_Upgrade_Selftest.exe", {WindowsPath(scratch / "install folder")}))
    command.push_back(part);

  TWineProcess selftest(command, WineEnvironment(), scratch.Path());
  EXPECT_EQ(selftest.Wait(15min), run.Status);

  const std::vector<std::string> lines = Lines(ReadFile(output));
  RemoveFoldersKeptOnDriveC(lines);
  for (const std::string &line : run.Lines)
    EXPECT_TRUE(HoldsLineStartingWith(lines, line)) << "no line " << line << " in\n" << ReadFile(output);
  EXPECT_FALSE(HoldsLineStartingWith(lines, run.Forbidden)) << ReadFile(output);
  if (run.Status == 0) {
    EXPECT_TRUE(scratch.Entries("install folder").empty()) << "a passed scenario's folder was left";
  }
}

INSTANTIATE_TEST_SUITE_P(Utilities, SelftestUnderWine, testing::ValuesIn(SelftestRuns),
                         [](const testing::TestParamInfo<TSelftestRun> &info) { return info.param.Case; });

} // namespace
