// A delivery changed after the utility has judged it: written to in place
// while the old version still runs and the removal waits, another file
// renamed over it at the install, a link to the old version itself, or a
// file whose contents are refused to the look. What replaces the old
// version is only the file judged, as it was judged; a delivery that cannot
// be read is never taken for a program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "process_watch.h"
#include "upgrade_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string &ReplacingVersion() {
  static const std::string image = VersionImage("\nthe version written in place\n");
  return image;
}

// Opens the file for writing, as a writer that knows nothing of the utility
// does, truncating it or not; `opened` is told once the open returned.
int OpenForWriting(const fs::path &path, int flags, const std::function<void()> &opened) {
  const int file = open(path.c_str(), O_WRONLY | O_CLOEXEC | flags);
  opened();
  return file;
}

void WriteInPlace(const fs::path &path, const std::string &content, const std::function<void()> &opened) {
  const int file = OpenForWriting(path, O_TRUNC, opened);
  ASSERT_NE(file, -1);
  ASSERT_EQ(write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(file);
}

// A downloader that reopens the file for each chunk it appends, with a
// moment between chunks; the last chunk holds the program's last 32 KB.
void AppendInChunks(const fs::path &path, const std::string &content, const std::function<void()> &opened) {
  constexpr std::size_t Chunk = 16384;
  WriteInPlace(path, "", opened);
  for (std::size_t written = 0; written < content.size();) {
    const std::size_t size = content.size() - written > 2 * Chunk ? Chunk : content.size() - written;
    const int file = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_NE(file, -1);
    ASSERT_EQ(write(file, content.data() + written, size), static_cast<ssize_t>(size));
    close(file);
    written += size;
    std::this_thread::sleep_for(50ms);
  }
}

std::string FirstBytesOfAProgram() { return ReplacingVersion().substr(0, 4096); }

struct TChange {
  const char *Case;
  void (*Make)(const fs::path &delivery, const std::function<void()> &opened);
  std::string (*Left)(); // what the delivery holds once the change is made
  bool Installed;        // else the old version stays, with notice 2
};

void PrintTo(const TChange &change, std::ostream *out) { *out << change.Case; }

const TChange Changes[] = {
    {"TruncatedInPlace",
     [](const fs::path &path, const std::function<void()> &opened) { WriteInPlace(path, "", opened); },
     [] { return std::string(); }, false},
    {"RewrittenWithJunk",
     [](const fs::path &path, const std::function<void()> &opened) { WriteInPlace(path, "junk\n", opened); },
     [] { return std::string("junk\n"); }, false},
    {"RewrittenWithTheFirst4KBOfAProgram",
     [](const fs::path &path, const std::function<void()> &opened) {
       WriteInPlace(path, FirstBytesOfAProgram(), opened);
     },
     FirstBytesOfAProgram, false},
    {"AppendedInChunksReopenedEachTime",
     [](const fs::path &path, const std::function<void()> &opened) {
       AppendInChunks(path, ReplacingVersion(), opened);
     },
     [] { return ReplacingVersion(); }, true},
};

class ChangedInPlace : public ::testing::TestWithParam<TChange> {};

// The old version runs until the change has begun, so that the utility has
// judged the delivery and waits, in a pause, to remove it; then it may go.
// A change that leaves a whole program has it installed whole, once
// written; any other leaves the old version, with notice 2.
TEST_P(ChangedInPlace, WhileTheOldVersionRunsIsJudgedAgainBeforeTheRemoval) {
  const TChange &change = GetParam();
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  std::optional<TBackgroundProcess> oldVersion(std::in_place, std::vector<std::string>{folder.ProgramPath(), "60000"});
  ASSERT_TRUE(WaitUntilExecuting(oldVersion->Pid(), folder.ProgramPath())) << "the old version did not start";

  std::future<TRunResult> utility = std::async(std::launch::async, [&] { return folder.RunRecording(); });
  const bool pausing = WaitUntilPausing(folder.Utility());
  std::promise<void> opened;
  std::future<void> changing =
      std::async(std::launch::async, [&] { change.Make(folder.NewVersionPath(), [&opened] { opened.set_value(); }); });
  opened.get_future().wait();
  oldVersion.reset();
  changing.get();
  const TRunResult run = utility.get();
  ASSERT_TRUE(pausing) << "the utility never waited for the old version";

  EXPECT_EQ(run.ExitStatus, 0);
  if (change.Installed) {
    EXPECT_EQ(run.StandardError, "");
    EXPECT_EQ(ReadStartRecord(folder.Record()).Arguments, std::vector<std::string>{folder.ProgramPath()});
    EXPECT_EQ(folder.Held("Varnica.exe"), change.Left());
    EXPECT_EQ(folder.Held("Varnica.new"), TUpgradeFolder::Nothing);
  } else {
    EXPECT_EQ(run.StandardError, NoticeLine(TNotice::OldVersionNotDeleted, folder.ProgramPath()));
    EXPECT_EQ(folder.Held("Varnica.exe"), OldVersion());
    EXPECT_EQ(folder.Held("Varnica.new"), change.Left());
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangedInPlace, ::testing::ValuesIn(Changes),
                         [](const auto &info) { return std::string(info.param.Case); });

struct TLinkToTheOldVersion {
  const char *Case;
  void (*Make)(const TUpgradeFolder &folder, const fs::path &link);
  bool DuringTheWait; // renamed over the delivery while the old version runs
};

void PrintTo(const TLinkToTheOldVersion &link, std::ostream *out) { *out << link.Case; }

const TLinkToTheOldVersion LinksToTheOldVersion[] = {
    {"RelativeLink", [](const TUpgradeFolder &, const fs::path &link) { fs::create_symlink("Varnica.exe", link); },
     false},
    {"AbsoluteLink",
     [](const TUpgradeFolder &folder, const fs::path &link) { fs::create_symlink(folder.ProgramPath(), link); }, false},
    {"HardLink",
     [](const TUpgradeFolder &folder, const fs::path &link) { fs::create_hard_link(folder.ProgramPath(), link); },
     false},
    {"RelativeLinkRenamedInDuringTheWait",
     [](const TUpgradeFolder &, const fs::path &link) { fs::create_symlink("Varnica.exe", link); }, true},
};

class LinkToTheOldVersion : public ::testing::TestWithParam<TLinkToTheOldVersion> {};

// The old version under a second name is no delivery: found at the start,
// notice 1 and nothing touched; renamed in while the removal waits, the old
// version stays, with notice 2.
TEST_P(LinkToTheOldVersion, IsNoDeliveryAndTheOldVersionStays) {
  const TLinkToTheOldVersion &link = GetParam();
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  const fs::path made = link.DuringTheWait ? folder.Dir() / "link" : fs::path(folder.NewVersionPath());
  link.Make(folder, made);
  if (link.DuringTheWait)
    folder.DeliverNewVersion();
  const std::map<std::string, std::string> before = Snapshot(folder.Dir());
  std::optional<TBackgroundProcess> oldVersion;
  if (link.DuringTheWait) {
    oldVersion.emplace(std::vector<std::string>{folder.ProgramPath(), "60000"});
    ASSERT_TRUE(WaitUntilExecuting(oldVersion->Pid(), folder.ProgramPath())) << "the old version did not start";
  }

  std::future<TRunResult> utility = std::async(std::launch::async, [&] { return folder.RunRecording(); });
  if (link.DuringTheWait) {
    ASSERT_TRUE(WaitUntilPausing(folder.Utility())) << "the utility never waited for the old version";
    fs::rename(made, folder.NewVersionPath());
    oldVersion.reset();
  }
  const TRunResult run = utility.get();

  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(folder.Held("Varnica.exe"), OldVersion());
  if (link.DuringTheWait) {
    EXPECT_EQ(run.StandardError, NoticeLine(TNotice::OldVersionNotDeleted, folder.ProgramPath()));
    EXPECT_TRUE(fs::is_symlink(folder.NewVersionPath()));
  } else {
    EXPECT_EQ(run.StandardError, NoticeLine(TNotice::NewVersionMissing, folder.NewVersionPath()));
    EXPECT_EQ(Snapshot(folder.Dir()), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Links, LinkToTheOldVersion, ::testing::ValuesIn(LinksToTheOldVersion),
                         [](const auto &info) { return std::string(info.param.Case); });

struct TRefusedLook {
  const char *Case;
  const char *Injection; // into the calls on the delivery
  bool Empty;            // the delivery is an empty file, else a program
};

void PrintTo(const TRefusedLook &look, std::ostream *out) { *out << look.Case; }

// The opens refused are every other one, from the first: any look that is
// let through sees what the delivery holds.
const TRefusedLook RefusedLooks[] = {
    {"OpensRefusedEACCES", "inject=openat:error=EACCES:when=1..39+2", true},
    {"OpensRefusedEPERM", "inject=openat:error=EPERM:when=1..39+2", true},
    {"OpensRefusedEIO", "inject=openat:error=EIO:when=1..39+2", true},
    {"OpensRefusedEMFILE", "inject=openat:error=EMFILE:when=1..39+2", true},
    {"ReadsRefusedEIO", "inject=read,pread64:error=EIO", false},
};

class RefusedLook : public ::testing::TestWithParam<TRefusedLook> {};

// A delivery whose contents could not be read is never judged a program, nor
// judged anything: the attempts are paced as for a held delivery, and the
// old version stays, with notice 2.
TEST_P(RefusedLook, NeverCountsAsAProgramAndTheOldVersionStays) {
  const TRefusedLook &look = GetParam();
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  if (look.Empty)
    folder.DeliverFile("", 0755);
  else
    folder.DeliverNewVersion();

  const TTracedRun traced = folder.RunTraced(OnlyCallsOn(folder.NewVersionPath(), {"-e", look.Injection}));

  EXPECT_EQ(traced.Result.ExitStatus, 0);
  EXPECT_EQ(traced.Result.StandardError, NoticeLine(TNotice::OldVersionNotDeleted, folder.ProgramPath()));
  EXPECT_EQ(folder.Held("Varnica.exe"), OldVersion());
  EXPECT_EQ(folder.Held("Varnica.new"), look.Empty ? std::string() : NewVersion());
}

INSTANTIATE_TEST_SUITE_P(Looks, RefusedLook, ::testing::ValuesIn(RefusedLooks),
                         [](const auto &info) { return std::string(info.param.Case); });

// Another process renames an empty file over the delivery while the utility
// is held at the entry of its rename, after the removal: the file installed
// is the one judged, and the other waits under the delivery's name.
TEST(DeliverySwappedAtTheRename, InstallsTheFileJudgedAndLeavesTheOtherForALaterRun) {
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  const fs::path empty = folder.Scratch() / "empty";
  WriteFile(empty, "", 0755);

  std::future<TTracedRun> utility = std::async(std::launch::async, [&] {
    return folder.RunTraced(
        OnlyCallsOn(folder.NewVersionPath(), {"-e", "inject=renameat2:delay_enter=3000000:when=1"}));
  });
  const bool renaming = WaitUntilInCallOn(folder.Utility(), SYS_renameat2, "Varnica.new");
  if (renaming)
    fs::rename(empty, folder.NewVersionPath());
  const TTracedRun traced = utility.get();
  ASSERT_TRUE(renaming) << "the utility never came to the rename:\n" << traced.Trace;

  EXPECT_EQ(traced.Result.ExitStatus, 0);
  EXPECT_EQ(traced.Result.StandardError, "");
  EXPECT_EQ(ReadStartRecord(folder.Record()).Arguments, std::vector<std::string>{folder.ProgramPath()});
  EXPECT_EQ(folder.Held("Varnica.exe"), NewVersion());
  EXPECT_EQ(folder.Held("Varnica.new"), "");
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"Varnica.exe", "Varnica.new", "Varnica_Upgrade_Utility.exe"}));
}

} // namespace
