// A delivery replaced under Wine while the old version still runs and the
// utility waits for it: something else renamed over Varnica.new after the
// delivery was checked and flushed. What replaces the old version must be
// what was checked and flushed: a replacement is flushed again first, and
// one that is no file to start leaves the old version in place, with
// notice 2.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ostream>

#include "folder_watch.h"
#include "wine_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string &ReplacingVersion() {
  static const std::string image = NewWindowsVersion() + "\nreplacing the delivery\n";
  return image;
}

struct TReplacement {
  const char *Case;
  void (*Make)(const fs::path &path);
  bool Installed; // else the old version stays, with notice 2
};

void PrintTo(const TReplacement &replacement, std::ostream *out) { *out << replacement.Case; }

const TReplacement Replacements[] = {
    {"AnotherDelivery", [](const fs::path &path) { WriteFile(path, ReplacingVersion(), 0755); }, true},
    {"DeliveryWithoutExecutePermission", [](const fs::path &path) { WriteFile(path, ReplacingVersion(), 0644); }, true},
    {"Fifo", [](const fs::path &path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }, false},
    {"LinkLeadingNowhere", [](const fs::path &path) { fs::create_symlink("nowhere", path); }, false},
};

class ReplacedDeliveryUnderWine : public testing::TestWithParam<TReplacement> {};

TEST_P(ReplacedDeliveryUnderWine, WhileTheOldVersionRunsIsFlushedBeforeItIsInstalled) {
  const TReplacement &replacement = GetParam();
  const TWineFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  const fs::path made = folder.Scratch() / "replacement";
  replacement.Make(made);
  const fs::file_type madeType = fs::symlink_status(made).type();
  std::unique_ptr<TWineProcess> oldVersion = folder.StartOldVersion(120s);
  const fs::path trace = folder.Scratch() / "strace.txt";
  const std::vector<std::string> strace = {
      "/usr/bin/strace", "-f", "-o", trace.string(), "-P", folder.NewVersion().string(), "-e", "trace=fsync"};
  TFolderWatch removals(folder.Dir(), IN_OPEN);
  bool flushed = false;

  const TNoticeRun run = folder.RunReadingNotice(
      [&](const TWineProcess &) {
        // The removal is tried once the delivery is held and flushed, and
        // the old version still runs, so the removal waits.
        flushed = removals.NextEvent("Varnica.exe", 60s).has_value();
        fs::rename(made, folder.NewVersion());
        oldVersion->Kill();
      },
      strace);
  ASSERT_TRUE(flushed) << "the delivery was never flushed";

  const std::string flushes = ReadFile(trace);
  if (replacement.Installed) {
    EXPECT_FALSE(run.Box) << "a notice was shown: " << run.Box->Text;
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_FALSE(ReadRecord(folder.Record()).empty()) << "the replacement was not started";
    EXPECT_EQ(folder.Held("Varnica.exe"), ReplacingVersion());
    EXPECT_EQ(folder.Holds("Varnica.new"), TWineFolder::Nothing);
    EXPECT_NE(flushes.find("fsync", flushes.find("fsync") + 1), std::string::npos)
        << "the replacement was not flushed:\n"
        << flushes;
  } else {
    ExpectNotice(run, TNotice::OldVersionNotDeleted, folder.ProgramPath());
    // Reading a FIFO in its place would wait for a writer.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(folder.Program()))) << "the replacement was installed";
    EXPECT_EQ(folder.Holds("Varnica.exe"), OldVersionHeld);
    EXPECT_EQ(fs::symlink_status(folder.NewVersion()).type(), madeType);
  }
}

INSTANTIATE_TEST_SUITE_P(Replacements, ReplacedDeliveryUnderWine, testing::ValuesIn(Replacements),
                         [](const testing::TestParamInfo<TReplacement> &info) { return info.param.Case; });

} // namespace
