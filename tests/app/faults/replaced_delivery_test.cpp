// A delivery replaced while the old version still runs and the utility
// waits for it: something else renamed over Varnica.new after the delivery
// was checked and flushed, as a second download would. What replaces the
// old version must be what was checked and flushed: a replacement goes
// through the checks, the grant of execute and the flush again first, and
// one that is no file to start leaves the old version in place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "process_watch.h"
#include "upgrade_folder.h"

namespace fs = std::filesystem;

namespace {

struct TReplacement {
  const char *Case;
  void (*Make)(const fs::path &path);
  bool Installed; // else the old version stays, with notice 2
};

void PrintTo(const TReplacement &replacement, std::ostream *out) { *out << replacement.Case; }

const std::string &ReplacingVersion() {
  static const std::string image = VersionImage("replacing version");
  return image;
}

const TReplacement Replacements[] = {
    {"AnotherDelivery", [](const fs::path &path) { WriteFile(path, ReplacingVersion(), 0755); }, true},
    {"DeliveryWithoutExecutePermission", [](const fs::path &path) { WriteFile(path, ReplacingVersion(), 0644); }, true},
    {"Fifo", [](const fs::path &path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }, false},
    {"LinkLeadingNowhere", [](const fs::path &path) { fs::create_symlink("nowhere", path); }, false},
    {"RegularFileThatIsNoProgram", [](const fs::path &path) { WriteFile(path, "no program\n", 0755); }, false},
};

class ReplacedDelivery : public ::testing::TestWithParam<TReplacement> {};

TEST_P(ReplacedDelivery, WhileTheOldVersionRunsIsCheckedAndFlushedBeforeItIsInstalled) {
  const TReplacement &replacement = GetParam();
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  const fs::path made = folder.Scratch() / "replacement";
  replacement.Make(made);
  const fs::file_type madeType = fs::symlink_status(made).type();
  std::optional<TBackgroundProcess> oldVersion(std::in_place, std::vector<std::string>{folder.ProgramPath(), "60000"});
  ASSERT_TRUE(WaitUntilExecuting(oldVersion->Pid(), folder.ProgramPath())) << "the old version did not start";
  std::future<TTracedRun> utility = std::async(std::launch::async, [&] {
    return folder.RunTraced({"-e", "trace=fsync,openat,write"});
  });
  // A pause: the delivery was judged and flushed, and the old version still
  // runs, so the removal waits.
  const bool flushed = WaitUntilPausing(folder.Utility());
  fs::rename(made, folder.NewVersionPath());
  // A replacement to install is installed once the old version has ended.
  // One that is no file to start is refused whether the old version runs or
  // not: it runs on, so that no removal can slip in before the utility has
  // looked at the name again.
  if (replacement.Installed)
    oldVersion.reset();
  const TTracedRun traced = utility.get();
  oldVersion.reset();
  ASSERT_TRUE(flushed) << "the delivery was never flushed";

  ASSERT_TRUE(traced.Result.Exited);
  EXPECT_EQ(traced.Result.ExitStatus, 0);
  const std::vector<double> flushes = CallTimes(traced, "fsync", "Varnica.new>");
  if (replacement.Installed) {
    EXPECT_EQ(traced.Result.StandardError, "");
    EXPECT_EQ(ReadStartRecord(folder.Record()).Arguments, std::vector<std::string>{folder.ProgramPath()});
    EXPECT_EQ(folder.Held("Varnica.exe"), ReplacingVersion());
    EXPECT_EQ(folder.Mode("Varnica.exe") & 0111, 0111U);
    EXPECT_EQ(folder.Held("Varnica.new"), TUpgradeFolder::Nothing);
    EXPECT_EQ(flushes.size(), 2U) << "the replacement was not flushed:\n" << traced.Trace;
  } else {
    EXPECT_EQ(traced.Result.StandardError, NoticeLine(TNotice::OldVersionNotDeleted, folder.ProgramPath()));
    // Reading a FIFO in its place would wait for a writer.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(folder.ProgramPath()))) << "the replacement was installed";
    EXPECT_EQ(folder.Held("Varnica.exe"), OldVersion());
    EXPECT_EQ(fs::symlink_status(folder.NewVersionPath()).type(), madeType);
    EXPECT_EQ(flushes.size(), 1U);
  }
}

INSTANTIATE_TEST_SUITE_P(Replacements, ReplacedDelivery, ::testing::ValuesIn(Replacements),
                         [](const auto &info) { return std::string(info.param.Case); });

} // namespace
