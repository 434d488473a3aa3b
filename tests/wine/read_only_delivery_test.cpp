// A read-only delivery under Wine, run as a user: Windows refuses a handle
// that may write to a read-only file (Wine refuses it to every user but
// root), so the utility lifts the attribute for the flush and gives it back
// afterwards. The upgrade completes, and Varnica.exe is read-only after it.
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

TEST(ReadOnlyDeliveryUnderWine, IsFlushedAndUpgradedAndVarnicaExeIsReadOnlyAfterwards) {
  const TWineFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  fs::permissions(folder.NewVersion(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const fs::path home = folder.Scratch().Path();
  GiveTo(Owner, home);
  const std::vector<std::string> environment = UserWineEnvironment(home);
  // A new prefix takes a while on a busy machine.
  TWineProcess prefix(Joined(As(Owner), WineCommand("wineboot", {"--init"})), environment, home);
  ASSERT_EQ(prefix.Wait(std::chrono::minutes(5)), 0) << "no Wine prefix for the user";

  const std::optional<int> status = RunUnderWine(Joined(As(Owner), WineCommand(folder.Utility())), environment, home);
  // The user's wineserver ends before its prefix goes with the scratch folder.
  RunUnderWine(Joined(As(Owner), {WINESERVER, "-k"}), environment, home);
  RunUnderWine(Joined(As(Owner), {WINESERVER, "-w"}), environment, home);

  EXPECT_EQ(status, 0);
  EXPECT_EQ(folder.Holds("Varnica.exe"), NewVersionHeld);
  EXPECT_EQ(folder.Holds("Varnica.new"), TWineFolder::Nothing);
  struct stat program {};
  ASSERT_EQ(stat(folder.Program().c_str(), &program), 0);
  EXPECT_EQ(program.st_mode & 0222, 0U) << "the read-only attribute was not given back";
}

} // namespace
