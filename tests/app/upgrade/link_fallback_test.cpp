// Where the file system cannot rename without replacing (renameat2 gives
// EINVAL), the new version is linked to the application's name and its own
// name dropped. A link or a removal that is reported failed may have been
// made all the same (an NFS server answering a retransmitted request): what
// the names show then decides. Where the file system offers no hard links
// either (FAT and exFAT through FUSE, the shared folders of virtual
// machines), the plain rename moves the new version onto the name that the
// removal of the old one freed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "upgrade_folder.h"

namespace {

const std::vector<std::string> UtilityAndNewVersion = {"Varnica.exe", "Varnica_Upgrade_Utility.exe"};

TEST(LinkFallback, ALinkReportedFailedThatWasMadeCountsAsTheRename) {
  const TUpgradeFolder folder;
  folder.DeliverNewVersion();
  // The link as the server made it; the utility does not see it at first, as
  // the server had not answered yet.
  ASSERT_EQ(link(folder.NewVersionPath().c_str(), folder.ProgramPath().c_str()), 0);

  const TTracedRun traced = folder.RunTraced(OnlyCallsOn(
      folder.ProgramPath(), {"-e", "inject=newfstatat:error=ENOENT:when=1", "-e", "inject=renameat2:error=EINVAL"}));

  EXPECT_EQ(traced.Result.StandardError, "");
  EXPECT_EQ(traced.Result.ExitStatus, 0);
  EXPECT_EQ(CallTimes(traced, "linkat").size(), 1U) << "the rename was tried again";
  EXPECT_EQ(folder.Entries(), UtilityAndNewVersion);
  EXPECT_EQ(folder.Held("Varnica.exe"), NewVersion());
}

// The new version's own name is gone, so the new version has its new name
// alone; taking that name back as well would leave no application at all.
TEST(LinkFallback, ARemovalReportedFailedThatWasDoneEndsTheRename) {
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  TRunOptions options;
  options.Environment = EnvironmentRecordingTo(folder.Record(), EnvironmentWith("REMOVAL_REPORTED_FAILED=Varnica.new"));
#ifdef UTILITY_SANITIZED
  // The sanitizer's run-time asks to be loaded first; the fixture takes
  // nothing from it.
  options.Environment = EnvironmentWith("ASAN_OPTIONS=verify_asan_link_order=0", std::move(options.Environment));
#endif

  const TRunResult run = RunUnderStrace({"-f", "-o", "/dev/null", "-E", "LD_PRELOAD=" REMOVAL_REPORTED_FAILED_PATH,
                                         "-e", "inject=renameat2:error=EINVAL"},
                                        folder.Utility(), options);

  EXPECT_EQ(run.StandardError, "");
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(folder.Entries(), UtilityAndNewVersion);
  EXPECT_EQ(folder.Held("Varnica.exe"), NewVersion());
  EXPECT_EQ(ReadStartRecord(folder.Record()).Arguments, std::vector<std::string>{folder.ProgramPath()});
}

TEST(LinkFallback, WithoutHardLinksThePlainRenameMovesTheNewVersionIntoTheFreedName) {
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();

  const TTracedRun traced =
      folder.RunTraced({"-e", "inject=renameat2:error=EINVAL", "-e", "inject=link,linkat:error=EPERM"});

  EXPECT_EQ(traced.Result.StandardError, "");
  EXPECT_EQ(traced.Result.ExitStatus, 0);
  EXPECT_EQ(folder.Entries(), UtilityAndNewVersion);
  EXPECT_EQ(folder.Held("Varnica.exe"), NewVersion());
  EXPECT_EQ(ReadStartRecord(folder.Record()).Arguments, std::vector<std::string>{folder.ProgramPath()});
}

} // namespace
