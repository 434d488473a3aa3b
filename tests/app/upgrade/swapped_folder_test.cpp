// The utility acts only on the folder it was started from. While it waits
// for the old version, that folder may be renamed and another one made at
// its path; the other folder's files are not the utility's to remove,
// rename or start.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "upgrade_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

TEST(SwappedFolder, WhileTheOldVersionRunsIsLeftAloneAndTheUpgradeEndsInTheFolderStartedFrom) {
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  std::optional<TBackgroundProcess> oldVersion(std::in_place, std::vector<std::string>{folder.ProgramPath(), "30000"});
  auto run = std::async(std::launch::async, [&folder] { return folder.RunRecording(); });
  std::this_thread::sleep_for(1s); // the utility is waiting between its attempts

  const fs::path startedFrom = folder.Dir().string() + ".moved";
  fs::rename(folder.Dir(), startedFrom);
  fs::create_directory(folder.Dir());
  WriteFile(folder.ProgramPath(), "another folder's application");
  WriteFile(folder.NewVersionPath(), "another folder's delivery");
  const auto swappedIn = Snapshot(folder.Dir());
  oldVersion.reset();
  const TRunResult result = run.get();

  EXPECT_EQ(result.StandardError, "");
  EXPECT_EQ(Snapshot(folder.Dir()), swappedIn);
  EXPECT_TRUE(ReadFile(startedFrom / "Varnica.exe") == NewVersion()) << "the folder started from was not upgraded";
  EXPECT_FALSE(fs::exists(startedFrom / "Varnica.new"));
  // The started version is the delivered one, still named by the path the
  // utility composed.
  EXPECT_EQ(ReadStartRecord(folder.Record()).Arguments, std::vector<std::string>{folder.ProgramPath()});
}

} // namespace
