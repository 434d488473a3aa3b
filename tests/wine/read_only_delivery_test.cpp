// Read-only files under Wine, run as a user: Windows refuses a handle that
// may write to a read-only file (Wine refuses it to every user but root), so
// the utility lifts the attribute of a read-only delivery for the flush and
// gives it back afterwards. The upgrade completes, and Varnica.exe is
// read-only after it.
// Wine runs a user's programs only in a prefix of that user's, so this test
// makes one of its own and runs without a display, where no box is shown.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "users.h"
#include "wine_folder.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> UserWineEnvironment(const fs::path &home) {
  return {"HOME=" + home.string(), "PATH=/usr/bin:/bin", "WINEPREFIX=" + (home / "prefix").string(), "WINEDEBUG=-all",
          "WINEDLLOVERRIDES=mscoree,mshtml="};
}

void MakeReadOnly(const fs::path &file) {
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

bool IsReadOnly(const fs::path &file) {
  struct stat entry {};
  return stat(file.c_str(), &entry) == 0 && (entry.st_mode & 0222) == 0;
}

// The folder's scratch folder, given to the owner, with a Wine prefix of the
// owner's.
class ReadOnlyUnderWine : public testing::Test {
protected:
  void SetUp() override {
    GiveTo(Owner, Home());
    // A new prefix takes a while on a busy machine.
    TWineProcess prefix(Joined(As(Owner), WineCommand("wineboot", {"--init"})), Environment(), Home());
    ASSERT_EQ(prefix.Wait(std::chrono::minutes(5)), 0) << "no Wine prefix for the user";
  }

  // The user's wineserver ends before its prefix goes with the scratch folder.
  void TearDown() override {
    RunUnderWine(Joined(As(Owner), {WINESERVER, "-k"}), Environment(), Home());
    RunUnderWine(Joined(As(Owner), {WINESERVER, "-w"}), Environment(), Home());
  }

  fs::path Home() const { return FFolder.Scratch().Path(); }
  std::vector<std::string> Environment() const { return UserWineEnvironment(Home()); }
  const TWineFolder &Folder() const { return FFolder; }

  std::optional<int> RunUtilityAsOwner() const {
    return RunUnderWine(Joined(As(Owner), WineCommand(FFolder.Utility())), Environment(), Home());
  }

private:
  TWineFolder FFolder;
};

TEST_F(ReadOnlyUnderWine, DeliveryIsFlushedAndUpgradedAndVarnicaExeIsReadOnlyAfterwards) {
  Folder().PlaceOldVersion();
  Folder().DeliverNewVersion();
  MakeReadOnly(Folder().NewVersion());
  GiveTo(Owner, Home());

  EXPECT_EQ(RunUtilityAsOwner(), 0);
  EXPECT_EQ(Folder().Holds("Varnica.exe"), NewVersionHeld);
  EXPECT_EQ(Folder().Holds("Varnica.new"), TWineFolder::Nothing);
  EXPECT_TRUE(IsReadOnly(Folder().Program())) << "the read-only attribute was not given back";
}

// Windows refuses to remove a read-only file; a read-only delivery makes a
// read-only Varnica.exe, which the next upgrade removes all the same.
TEST_F(ReadOnlyUnderWine, OldVersionIsUpgradedTwiceWithReadOnlyDeliveries) {
  Folder().PlaceOldVersion();
  MakeReadOnly(Folder().Program());
  Folder().DeliverNewVersion();
  MakeReadOnly(Folder().NewVersion());
  GiveTo(Owner, Home());
  EXPECT_EQ(RunUtilityAsOwner(), 0);
  EXPECT_EQ(Folder().Holds("Varnica.exe"), NewVersionHeld) << "first upgrade";

  // The old version's contents serve as the next delivery.
  Folder().DeliverFile(OldWindowsVersion());
  MakeReadOnly(Folder().NewVersion());
  GiveTo(Owner, Home());
  EXPECT_EQ(RunUtilityAsOwner(), 0);
  EXPECT_EQ(Folder().Holds("Varnica.exe"), OldVersionHeld) << "second upgrade";
  EXPECT_EQ(Folder().Holds("Varnica.new"), TWineFolder::Nothing);
  EXPECT_TRUE(IsReadOnly(Folder().Program())) << "the read-only attribute was not kept";
}

} // namespace
