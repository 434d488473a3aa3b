// exFAT through FUSE offers neither a rename that refuses to replace
// (renameat2 with RENAME_NOREPLACE gives EINVAL) nor hard links (link gives
// EPERM), nor do FAT through FUSE and the shared folders of virtual
// machines: the upgrade goes through all the same, by the plain rename onto
// the name that the removal of the old version freed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "image_file_system.h"
#include "upgrade_folder.h"

namespace fs = std::filesystem;

namespace {

// What went wrong with `command` (a tool on the search path); empty when
// nothing did.
std::string Failure(std::vector<std::string> command) {
  command.insert(command.begin(), "/usr/bin/env");
  const TRunResult run = Run(command);
  return run.Exited && run.ExitStatus == 0 ? "" : command[1] + " failed: " + run.StandardOutput + run.StandardError;
}

bool IsMountPoint(const fs::path &dir) {
  struct stat inside {};
  struct stat above {};
  return stat(dir.c_str(), &inside) == 0 && stat(dir.parent_path().c_str(), &above) == 0 &&
         inside.st_dev != above.st_dev;
}

// The utility's folder is the root of an exFAT file system mounted through
// its FUSE driver.
class ExFatThroughFuse : public testing::Test {
protected:
  void SetUp() override {
    const std::string image = (folder.Scratch() / "image").string();
    ASSERT_EQ(Failure({"truncate", "--size", "16M", image}), "");
    if (const std::string why = Failure({"mkfs.exfat", image}); !why.empty())
      GTEST_SKIP() << why;
    // The driver mounts only onto an empty folder.
    fs::remove(folder.Utility());
    const std::string why = Failure({"mount", "-o", "loop", "-t", "exfat-fuse", image, folder.Dir().string()});
    if (!why.empty())
      GTEST_SKIP() << "it cannot be mounted here: " << why;
    mounted = IsMountPoint(folder.Dir());
    ASSERT_TRUE(mounted) << "the driver said it mounted the file system, but did not";
    folder.Scratch().InstallUtility(folder.Dir().filename());
  }

  void TearDown() override {
    if (mounted)
      Unmount(folder.Dir());
  }

  const TUpgradeFolder folder;
  bool mounted = false;
};

TEST_F(ExFatThroughFuse, TakesTheNewVersionInByThePlainRename) {
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();

  folder.RunExpectingStart();

  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"Varnica.exe", "Varnica_Upgrade_Utility.exe"}));
}

} // namespace
