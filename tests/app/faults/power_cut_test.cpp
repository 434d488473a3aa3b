// The power goes while the utility runs, or just after: the application
// delivered its new version the common way (written under another name and
// renamed, never flushed), then another program flushed a file of its own,
// which commits the journal, and then the device keeps only what it holds at
// that moment. Whatever the moment, the machine comes back with one whole
// version under one of the two names, executable where it is Varnica.exe,
// and where the delivered version is whole a rerun completes the upgrade.
//
// The cuts fall on entry to each call that changes what the file system
// holds or starts a process (and on each open and close, so that every step
// between them is cut too), and after a run to its end. Other calls, such as
// the look through /proc for a running old version, change nothing that a
// cut at the next of these calls would not show as well.
#include <gtest/gtest.h>

#include <sstream>

#include "image_file_system.h"
#include "scratch.h"
#include "start_record.h"
#include "upgrade_folder.h"

namespace {

namespace fs = std::filesystem;

// ext4 keeps the seed of its checksums apart from its identity, so that a
// new identity is one change of the superblock, which tune2fs otherwise
// makes only on a file system checked since it was last mounted.
const TFileSystemKind FileSystems[] = {
    {"ext4",
     "64M",
     {"mkfs.ext4", "-q", "-O", "metadata_csum_seed"},
     {"tune2fs", "-U", "random"},
     "commit=60",
     {"e2fsck", "-f", "-n"},
     "",
     true,
     true},
    {"xfs",
     "320M",
     {"mkfs.xfs", "-q"},
     {"xfs_admin", "-U", "generate"},
     "",
     {"xfs_repair", "-n", "-f"},
     "nouuid",
     true,
     true},
    {"btrfs",
     "128M",
     {"mkfs.btrfs", "-q"},
     {"btrfstune", "-f", "-u"},
     "commit=60",
     {"btrfs", "check"},
     "",
     false,
     false},
};

std::vector<TFileSystemKind> WhereAnUnrelatedFlushCommitsTheJournal() {
  std::vector<TFileSystemKind> kinds;
  for (const TFileSystemKind &kind : FileSystems)
    if (kind.UnrelatedFlushCommitsTheJournal)
      kinds.push_back(kind);
  return kinds;
}

const char *const CutCalls[] = {"openat", "fchmod", "fsync", "close", "unlinkat", "renameat2", "clone3"};

const fs::path OldOrderExchange = TESTS_SOURCE_DIR "/fixtures/old_order_exchange.sh";

const char NoWholeVersion[] = "no whole version";

struct TCut {
  std::string Name;
  std::string Injection; // empty: the run goes to its end
};

// How many calls `name` the first process of `trace` made; strace -f
// begins each line with the process id, padded with blanks.
int CountOwnCalls(const std::string &trace, const std::string &name) {
  const std::string process = trace.substr(0, trace.find(' '));
  std::istringstream lines(trace);
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t call = line.find_first_not_of(' ', process.size());
    count += line.compare(0, process.size() + 1, process + " ") == 0 && call != std::string::npos &&
                     line.compare(call, name.size() + 1, name + "(") == 0
                 ? 1
                 : 0;
  }
  return count;
}

std::vector<TCut> CutsAtEachCall(const std::string &trace) {
  std::vector<TCut> cuts;
  for (const char *call : CutCalls)
    for (int when = 1; when <= CountOwnCalls(trace, call); ++when)
      cuts.push_back({std::string("before ") + call + " #" + std::to_string(when),
                      std::string(call) + ":signal=KILL:when=" + std::to_string(when)});
  return cuts;
}

std::string Describe(const std::string &held) {
  return held == TUpgradeFolder::Nothing ? "nothing"
         : held == OldVersion()          ? "the old version"
         : held == NewVersion()          ? "the new version"
                                         : std::to_string(held.size()) + " bytes of neither version";
}

std::string HeldAt(const fs::path &path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored)) ? ReadFile(path) : TUpgradeFolder::Nothing;
}

bool IsExecutable(const fs::path &path) {
  using fs::perms;
  return (fs::status(path).permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none;
}

TRunOptions RecordingTo(const fs::path &record) {
  TRunOptions options;
  options.Environment = EnvironmentRecordingTo(record);
  return options;
}

// One image per cut, made from a template that holds the program under test
// and the old version, both on the device.
class PowerCut : public ::testing::TestWithParam<TFileSystemKind> {
protected:
  void SetUp() override {
    if (const std::string why = WhyNoLoopDevice(); !why.empty())
      GTEST_SKIP() << why;
    try {
      MakeFileSystem(GetParam(), Template);
      const TMountedImage mounted(Template, FScratch / "mnt", GetParam().MountOptions);
      fs::copy_file(FProgramSource, mounted.Dir() / "Varnica_Upgrade_Utility.exe");
      WriteFile(mounted.Dir() / "Varnica.exe", OldVersion(), 0755);
    } catch (const std::exception &error) {
      if (GetParam().Required)
        FAIL() << error.what();
      GTEST_SKIP() << GetParam().Name << " cannot be made or mounted here: " << error.what();
    }
  }

  // The cut after the run to its end, and from its calls every other cut;
  // each with what went wrong, empty where nothing did.
  std::vector<std::pair<TCut, std::string>> CutEverywhere() {
    std::vector<std::pair<TCut, std::string>> outcomes;
    const TCut atTheEnd{"after the run to its end", ""};
    outcomes.emplace_back(atTheEnd, Cut(atTheEnd));
    for (const TCut &cut : CutsAtEachCall(ReadFile(FScratch / "trace")))
      outcomes.emplace_back(cut, Cut(cut));
    return outcomes;
  }

  fs::path FProgramSource = UtilityPath;

private:
  std::string Cut(const TCut &cut) const {
    const fs::path image = FScratch / "running.img";
    const fs::path copy = FScratch / "after-the-cut.img";
    CopyWithAnIdentityOfItsOwn(GetParam(), Template, image);
    {
      const TMountedImage mounted(image, FScratch / "mnt", GetParam().MountOptions);
      Deliver(mounted.Dir());
      if (!RunProgram(mounted.Dir(), cut.Injection))
        return "the cut never came";
      FlushAnUnrelatedFile(mounted.Dir());
      CopyImage(image, copy);
    }
    const std::string problems = ReplayAndCheck(GetParam(), copy, FScratch / "copy");
    const TMountedImage restarted(copy, FScratch / "copy", GetParam().CopyMountOptions);
    return problems + Inspect(restarted.Dir());
  }

  // Written under another name and renamed, as applications do; nobody may
  // execute it yet.
  static void Deliver(const fs::path &dir) {
    WriteFile(dir / "Varnica.new.partial", NewVersion(), 0644);
    fs::rename(dir / "Varnica.new.partial", dir / "Varnica.new");
  }

  // False when it was to be killed and never was.
  bool RunProgram(const fs::path &dir, const std::string &injection) const {
    const fs::path trace = FScratch / "trace";
    std::vector<std::string> strace = {"-f", "-o", trace.string()};
    if (!injection.empty())
      strace.insert(strace.end(), {"-e", "inject=" + injection});
    RunUnderStrace(strace, dir / "Varnica_Upgrade_Utility.exe", RecordingTo(FScratch / "record"));
    return injection.empty() || ReadFile(trace).find("+++ killed by SIGKILL +++") != std::string::npos;
  }

  std::string Inspect(const fs::path &dir) const {
    const std::string program = HeldAt(dir / "Varnica.exe");
    const std::string delivered = HeldAt(dir / "Varnica.new");
    const bool wholeProgram = program == OldVersion() || program == NewVersion();
    if (!wholeProgram && delivered != NewVersion())
      return std::string(NoWholeVersion) + ": Varnica.exe holds " + Describe(program) + ", Varnica.new holds " +
             Describe(delivered);
    if (wholeProgram && !IsExecutable(dir / "Varnica.exe"))
      return "nobody may execute " + Describe(program) + " at Varnica.exe";
    return delivered == NewVersion() ? Rerun(dir) : "";
  }

  std::string Rerun(const fs::path &dir) const {
    const fs::path record = FScratch / "record-of-the-rerun";
    const TRunResult run = ::Run({(dir / "Varnica_Upgrade_Utility.exe").string()}, RecordingTo(record));
    if (HeldAt(dir / "Varnica.exe") != NewVersion() || HeldAt(dir / "Varnica.new") != TUpgradeFolder::Nothing ||
        ReadStartRecord(record).Arguments.empty())
      return "the rerun did not complete the upgrade: " + run.StandardError;
    fs::remove(record);
    return "";
  }

  TScratchDir FScratch;
  const fs::path Template = FScratch / "template.img";
};

TEST_P(PowerCut, LeavesAWholeVersionAndARerunCompletesTheUpgrade) {
  for (const auto &[cut, problems] : CutEverywhere())
    EXPECT_EQ(problems, "") << "cut " << cut.Name;
}

// The same harness finds the loss in the old order, which flushes nothing,
// wherever another program's flush commits the journal. On btrfs it does
// not: an fsync there writes only that file, and its own log.
class PowerCutInTheOldOrder : public PowerCut {
protected:
  PowerCutInTheOldOrder() { FProgramSource = OldOrderExchange; }
};

TEST_P(PowerCutInTheOldOrder, LosesTheApplication) {
  int losses = 0;
  for (const auto &[cut, problems] : CutEverywhere())
    losses += problems.find(NoWholeVersion) != std::string::npos ? 1 : 0;
  EXPECT_GT(losses, 0) << "no cut lost the application";
}

INSTANTIATE_TEST_SUITE_P(FileSystems, PowerCut, ::testing::ValuesIn(FileSystems),
                         [](const auto &info) { return std::string(info.param.Name); });
INSTANTIATE_TEST_SUITE_P(FileSystems, PowerCutInTheOldOrder,
                         ::testing::ValuesIn(WhereAnUnrelatedFlushCommitsTheJournal()),
                         [](const auto &info) { return std::string(info.param.Name); });

} // namespace
