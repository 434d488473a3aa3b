// Two runs of the utility at once in one folder under Wine, as a double
// start gives them, by one path or by two: a drive letter of the prefix put
// onto the folder (as subst or a mapped drive gives one) or a linked folder
// (Wine 8 makes no junction; a Unix link is what the prefix sees as one).
// One run upgrades; the other waits for it and then, finding the upgrade
// done, ends without a notice. Without the folder's lock, or with one named
// by the path, the later run removes the version the earlier one has just
// put in place. A run that another holds up in its box waits, touching
// nothing. A run that finds the lock held by another process that may change
// the folder waits too, and takes over the file it leaves.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "run.h"
#include "wine_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// --- The second path --------------------------------------------------------

// A drive letter of the tests' prefix put onto `target` while it lives: the
// last letter that no other test holds. A letter left behind by a test that
// was killed leads nowhere, and is taken again.
class TDriveLetter {
public:
  explicit TDriveLetter(const fs::path &target) {
    for (char letter = 'y'; letter >= 'd'; --letter) {
      FDevice = fs::path(WINE_SESSION_DIR) / "prefix" / "dosdevices" / (std::string(1, letter) + ":");
      std::error_code ignored;
      if (fs::is_symlink(FDevice, ignored) && !fs::exists(FDevice, ignored))
        fs::remove(FDevice, ignored);
      if (symlink(target.c_str(), FDevice.c_str()) == 0) {
        FRoot = std::string(1, static_cast<char>(letter - 'a' + 'A')) + ":\\";
        return;
      }
      if (errno != EEXIST)
        throw std::system_error(errno, std::generic_category(), "cannot make the drive " + FDevice.string());
    }
    throw std::runtime_error("no drive letter is free in the Wine prefix");
  }
  ~TDriveLetter() { unlink(FDevice.c_str()); }
  TDriveLetter(const TDriveLetter &) = delete;
  TDriveLetter &operator=(const TDriveLetter &) = delete;

  const std::string &Root() const { return FRoot; }

private:
  fs::path FDevice;
  std::string FRoot;
};

enum class TSecondPath { Same, DriveLetter, LinkedFolder };

// The folder as the second run reaches it, with its separator at the end,
// and whatever makes that path lead there.
struct TPathToFolder {
  std::string Folder;
  std::unique_ptr<TDriveLetter> Drive;
};

std::string FolderPath(const fs::path &dir) { return WindowsPath(dir) + "\\"; }

TPathToFolder SecondPathTo(const TWineFolder &folder, TSecondPath kind) {
  switch (kind) {
  case TSecondPath::Same:
    break;
  case TSecondPath::DriveLetter: {
    auto drive = std::make_unique<TDriveLetter>(folder.Dir());
    std::string root = drive->Root();
    return {std::move(root), std::move(drive)};
  }
  case TSecondPath::LinkedFolder:
    fs::create_directory_symlink(folder.Dir(), folder.Scratch() / "linked");
    return {FolderPath(folder.Scratch() / "linked"), nullptr};
  }
  return {FolderPath(folder.Dir()), nullptr};
}

// The utility of `folder` started by the Windows path `path` of the folder.
std::unique_ptr<TWineProcess> StartUtilityBy(const TWineFolder &folder, const std::string &path) {
  return std::make_unique<TWineProcess>(WineCommand(path + "Varnica_Upgrade_Utility.exe"),
                                        folder.RecordingEnvironment(), folder.Scratch().Path());
}

// Whether `process` has come to sleep, waiting (for the folder's lock, or
// between two attempts), rather than still starting or working: its
// processor time grows by less than 50 ms in a second and a half. Timed by
// what the process does, however long its start takes on a busy machine;
// false when it ends first, or has not slept within a minute.
bool WaitUntilAsleep(TWineProcess &process) {
  std::chrono::milliseconds before = process.ProcessorTime();
  for (const auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(1500ms);
    if (process.Wait(0ms).has_value())
      return false;
    const std::chrono::milliseconds after = process.ProcessorTime();
    if (after > 0ms && after - before < 50ms)
      return true;
    before = after;
  }
  return false;
}

// --- The boxes --------------------------------------------------------------

// The box reader, waiting for a box whose text holds `marker`, writing what
// it saw into `record`.
std::unique_ptr<TWineProcess> StartBoxReader(const TWineFolder &folder, const std::string &marker,
                                             const fs::path &record, std::vector<std::string> options = {}) {
  options.insert(options.begin(), {marker, WindowsPath(record)});
  return std::make_unique<TWineProcess>(WineCommand(BoxReaderPath, options), WineEnvironment(),
                                        folder.Scratch().Path());
}

// The boxes whose text holds `marker`, read one after another by the box
// reader and each closed with OK, for as long as the runs go on.
class TBoxCollector {
public:
  TBoxCollector(const TWineFolder &folder, std::string marker) : FFolder(folder), FMarker(std::move(marker)) {
    StartReader();
  }

  // Takes what a reader that has ended saw, and starts the next one.
  void Poll() {
    const std::optional<int> status = FReader->Wait(0ms);
    if (!status.has_value())
      return;
    if (*status == 0)
      FTexts.push_back(ReadRecord(Record())["text"]);
    StartReader();
  }

  // Once the runs have ended, no box of theirs is left: a box closes before
  // its run can end, and its reader has written what it saw before that.
  std::vector<std::string> Texts() {
    Poll();
    FReader->Kill();
    return FTexts;
  }

private:
  fs::path Record() const { return FFolder.Scratch() / ("box " + std::to_string(FRead)); }

  void StartReader() {
    ++FRead;
    FReader = StartBoxReader(FFolder, FMarker, Record());
  }

  const TWineFolder &FFolder;
  std::string FMarker;
  int FRead = 0;
  std::unique_ptr<TWineProcess> FReader;
  std::vector<std::string> FTexts;
};

// --- The lock held first ----------------------------------------------------

// The folder's lock file, held before any run by a process that keeps it
// until it is killed.
std::unique_ptr<TWineProcess> HoldLockFile(const TWineFolder &folder) {
  const fs::path ready = folder.Scratch() / "lock held";
  auto holder =
      std::make_unique<TWineProcess>(WineCommand(HoldingLockFilePath, {WindowsPath(folder.Dir()), WindowsPath(ready)}),
                                     WineEnvironment(), folder.Scratch().Path());
  EXPECT_TRUE(WaitForFile(ready, 60s)) << "the lock was not held";
  return holder;
}

// --- Two runs ---------------------------------------------------------------

struct TSecondPathCase {
  const char *Name;
  TSecondPath Second;
};

void PrintTo(const TSecondPathCase &path, std::ostream *out) { *out << path.Name; }

const TSecondPathCase SecondPaths[] = {
    {"OnePath", TSecondPath::Same},
    {"DriveLetterOntoTheFolder", TSecondPath::DriveLetter},
    {"LinkedFolder", TSecondPath::LinkedFolder},
};

// An old version still running holds both runs up: it ends only once both
// have come to sleep, in their removal attempts or waiting for the lock.
// Without one, runs started together meet only where their starts happen to
// fall close enough (with the lock removed, about one pair in five went
// wrong, and none of twelve by a drive letter); the runs that an earlier
// one's box holds up below show the lock there.
constexpr int Pairs = 4;

class WhileAnOldVersionStillRunsUnderWine : public ::testing::TestWithParam<TSecondPathCase> {
protected:
  // What the two runs came to and what the folder holds afterwards, in
  // words.
  // With `lockHeld`, another process holds the lock until the old version
  // has ended and both runs sleep again; what the folder holds then comes
  // first.
  static std::string RunPair(TSecondPath kind, bool lockHeld = false) {
    const TWineFolder folder;
    folder.PlaceOldVersion();
    folder.DeliverNewVersion();
    const TPathToFolder second = SecondPathTo(folder, kind);
    const std::vector<std::string> folders = {FolderPath(folder.Dir()), second.Folder};
    const std::unique_ptr<TWineProcess> holder = lockHeld ? HoldLockFile(folder) : nullptr;
    const std::unique_ptr<TWineProcess> oldVersion = folder.StartOldVersion(120s);

    // A box names its run's folder: one reader after another for the boxes
    // of each path.
    std::vector<std::unique_ptr<TBoxCollector>> collectors;
    collectors.push_back(std::make_unique<TBoxCollector>(folder, folders.front()));
    if (folders.back() != folders.front())
      collectors.push_back(std::make_unique<TBoxCollector>(folder, folders.back()));
    std::vector<std::unique_ptr<TWineProcess>> utilities;
    for (const std::string &path : folders)
      utilities.push_back(StartUtilityBy(folder, path));

    for (const std::unique_ptr<TWineProcess> &utility : utilities)
      WaitUntilAsleep(*utility);
    oldVersion->Kill();

    std::string description;
    if (holder != nullptr) {
      // Nothing holds them up now but the lock: a run without it would go
      // on, and meet the other one in the folder.
      for (const std::unique_ptr<TWineProcess> &utility : utilities)
        WaitUntilAsleep(*utility);
      description = "while the lock was held: Varnica.exe: " + folder.Holds("Varnica.exe") +
                    ", Varnica.new: " + folder.Holds("Varnica.new") + "; ";
      holder->Kill();
    }
    description += Statuses(utilities, collectors) + "; boxes:";
    for (const std::unique_ptr<TBoxCollector> &collector : collectors)
      for (const std::string &text : collector->Texts())
        description += " " + Notice(text, folders);
    description += "; Varnica.exe: " + folder.Holds("Varnica.exe") + "; Varnica.new: " + folder.Holds("Varnica.new");
    if (fs::exists(folder.Dir() / "Varnica_Upgrade_Utility.lock"))
      description += "; the lock's file is left";
    if (ReadRecord(folder.Record()).empty())
      description += "; the new version never recorded its start";
    return description;
  }

private:
  // The exit statuses, once both runs have ended or a minute has passed,
  // the boxes read meanwhile.
  static std::string Statuses(std::vector<std::unique_ptr<TWineProcess>> &utilities,
                              std::vector<std::unique_ptr<TBoxCollector>> &collectors) {
    std::vector<std::optional<int>> statuses(utilities.size());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      bool ended = true;
      for (std::size_t i = 0; i < utilities.size(); ++i)
        if (!statuses[i].has_value())
          ended = (statuses[i] = utilities[i]->Wait(0ms)).has_value() && ended;
      if (ended || std::chrono::steady_clock::now() > deadline)
        break;
      for (const std::unique_ptr<TBoxCollector> &collector : collectors)
        collector->Poll();
      std::this_thread::sleep_for(20ms);
    }
    std::string words = "exit statuses:";
    for (const std::optional<int> &status : statuses)
      words += status.has_value() ? " " + std::to_string(*status) : " (still running)";
    return words;
  }

  // A box's text by its notice's number, where it names one of the runs'
  // files.
  static std::string Notice(const std::string &text, const std::vector<std::string> &folders) {
    for (const std::string &folder : folders)
      for (const auto &[notice, name] : {std::pair{TNotice::NewVersionMissing, "Varnica.new"},
                                         std::pair{TNotice::OldVersionNotDeleted, "Varnica.exe"},
                                         std::pair{TNotice::NewVersionNotRenamed, "Varnica.new"}})
        if (text == NoticeText(notice, folder + name))
          return "notice " + std::to_string(static_cast<int>(notice));
    return "\"" + text + "\"";
  }
};

TEST_P(WhileAnOldVersionStillRunsUnderWine, TwoRunsAtOnceOneUpgradesAndTheOtherFindsItDone) {
  // The later run ends quietly where it waited for the lock, and gives
  // notice 1 where a busy machine held up its start until the earlier run
  // had ended: its processor time cannot tell the one sleep from the other.
  const std::string after = "; Varnica.exe: " + std::string(NewVersionHeld) + "; Varnica.new: " + TWineFolder::Nothing;
  const std::string waited = "exit statuses: 0 0; boxes:" + after;
  const std::string cameAfter = "exit statuses: 0 0; boxes: notice 1" + after;
  for (int pair = 1; pair <= Pairs; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    const std::string outcome = RunPair(GetParam().Second);
    // The first pair that goes wrong says enough.
    ASSERT_TRUE(outcome == waited || outcome == cameAfter) << outcome;
  }
}

// A process that may change the folder may hold its lock first. The runs
// then wait for it, touching nothing, and once it has let go take turns as
// ever; the file it leaves goes with the last run.
TEST_P(WhileAnOldVersionStillRunsUnderWine, TwoRunsWaitWhileAnotherProcessHoldsTheLockAndThenOneUpgrades) {
  ASSERT_EQ(RunPair(GetParam().Second, true), "while the lock was held: Varnica.exe: " + std::string(OldVersionHeld) +
                                                  ", Varnica.new: " + NewVersionHeld +
                                                  "; exit statuses: 0 0; boxes:; Varnica.exe: " + NewVersionHeld +
                                                  "; Varnica.new: " + TWineFolder::Nothing);
}

INSTANTIATE_TEST_SUITE_P(Folders, WhileAnOldVersionStillRunsUnderWine, ::testing::ValuesIn(SecondPaths),
                         [](const auto &info) { return std::string(info.param.Name); });

// --- A later run while an earlier one shows its box -------------------------

// No old version runs: an earlier run found no delivery and shows notice 1,
// the application delivers meanwhile and starts the utility again by the
// second path. The later run sleeps until the box is closed, and then
// upgrades.
class WhileAnEarlierRunShowsItsBoxUnderWine : public ::testing::TestWithParam<TSecondPathCase> {};

TEST_P(WhileAnEarlierRunShowsItsBoxUnderWine, ALaterRunWaitsTouchingNothingAndThenUpgrades) {
  const TWineFolder folder;
  folder.PlaceOldVersion();
  const TPathToFolder second = SecondPathTo(folder, GetParam().Second);
  const std::string first = FolderPath(folder.Dir());
  const std::unique_ptr<TWineProcess> earlier = StartUtilityBy(folder, first);
  ASSERT_EQ(StartBoxReader(folder, first, folder.Scratch() / "box seen", {"leave-open"})->Wait(), 0)
      << "the earlier run shows no box";

  folder.DeliverNewVersion();
  const std::unique_ptr<TWineProcess> later = StartUtilityBy(folder, second.Folder);
  EXPECT_TRUE(WaitUntilAsleep(*later)) << "the later run did not wait while the earlier one's box was open";
  EXPECT_EQ(folder.Holds("Varnica.exe"), OldVersionHeld);
  EXPECT_EQ(folder.Holds("Varnica.new"), NewVersionHeld);

  ASSERT_EQ(StartBoxReader(folder, first, folder.Scratch() / "box closed")->Wait(), 0) << "the box went";
  EXPECT_EQ(earlier->Wait(), 0);
  EXPECT_EQ(later->Wait(), 0);
  EXPECT_EQ(folder.Holds("Varnica.exe"), NewVersionHeld);
  EXPECT_EQ(folder.Holds("Varnica.new"), TWineFolder::Nothing);
  EXPECT_FALSE(ReadRecord(folder.Record()).empty()) << "the new version was not started";
}

INSTANTIATE_TEST_SUITE_P(Folders, WhileAnEarlierRunShowsItsBoxUnderWine, ::testing::ValuesIn(SecondPaths),
                         [](const auto &info) { return std::string(info.param.Name); });

} // namespace
