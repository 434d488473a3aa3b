// Where the file system cannot rename without replacing (renameat2 gives
// EINVAL), the new version is linked to the application's name and its own
// name dropped. A link that is reported failed may have been made all the
// same (an NFS server answering a retransmitted request): the attempt then
// counts as a success, since both names are one file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "upgrade_folder.h"

namespace {

TEST(LinkFallback, ALinkReportedFailedThatWasMadeCountsAsTheRename) {
  const TUpgradeFolder folder;
  folder.DeliverNewVersion();
  // The link as the server made it; the utility does not see it at first, as
  // the server had not answered yet.
  ASSERT_EQ(link(folder.NewVersionPath().c_str(), folder.ProgramPath().c_str()), 0);

  const TTracedRun traced = folder.RunTraced(
      {"-P", folder.ProgramPath(), "-e", "inject=newfstatat:error=ENOENT:when=1", "-e", "inject=renameat2:error=EINVAL"});

  EXPECT_EQ(traced.Result.StandardError, "");
  EXPECT_EQ(traced.Result.ExitStatus, 0);
  EXPECT_EQ(CallTimes(traced, "link").size(), 1U) << "the rename was tried again";
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"Varnica.exe", "Varnica_Upgrade_Utility.exe"}));
  EXPECT_EQ(folder.Held("Varnica.exe"), NewVersion());
}

} // namespace
