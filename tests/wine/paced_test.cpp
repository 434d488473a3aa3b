// The paced attempts under Wine: an old version that still runs is waited
// for, 20 attempts about 300 ms apart with the processor idle in between,
// and then notice 2; one that ends during the attempts gives way; a name
// taken by what does not count as present makes every rename fail, and
// notice 3 follows.

#include <gtest/gtest.h>

#include <sys/time.h>

#include <atomic>
#include <ostream>
#include <thread>

#include "folder_watch.h"
#include "pace.h"
#include "wine_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TClock = TFolderWatch::TClock;

namespace {

// When the entry `name` of a folder was opened, by any process, collected
// while the utility runs.
class TOpenWatch {
public:
  TOpenWatch(const fs::path &dir, std::string name)
      : FName(std::move(name)), FWatch(dir, IN_OPEN), FWatcher([this] { Watch(); }) {}
  ~TOpenWatch() { Stop(); }
  TOpenWatch(const TOpenWatch &) = delete;
  TOpenWatch &operator=(const TOpenWatch &) = delete;

  // The attempts: opens less than 50 ms after the one before belong to the
  // same attempt, and the attempts end at the first gap of a second (Wine
  // opens the program once more a while after the box has closed).
  std::vector<TClock::time_point> Attempts() {
    Stop();
    std::vector<TClock::time_point> attempts;
    for (const TClock::time_point opened : FOpens) {
      if (!attempts.empty() && opened - attempts.back() > 1s)
        break;
      if (attempts.empty() || opened - attempts.back() > 50ms)
        attempts.push_back(opened);
    }
    return attempts;
  }

private:
  void Stop() {
    FStop = true;
    if (FWatcher.joinable())
      FWatcher.join();
  }
  void Watch() {
    while (!FStop)
      if (const auto opened = FWatch.NextEvent(FName, 20ms))
        FOpens.push_back(*opened);
  }

  std::string FName;
  TFolderWatch FWatch;
  std::atomic<bool> FStop{false};
  std::vector<TClock::time_point> FOpens;
  std::thread FWatcher;
};

double Milliseconds(TClock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// One run that fails for 6 s shows everything about the waiting: the
// notice, the files kept, the rhythm of the attempts and the idle processor.
TEST(PacedAttemptsUnderWine, AnOldVersionStillRunningIsAwaitedInEveryAttemptIdlyThenNoticeTwoKeepsBoth) {
  TWineFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  const std::unique_ptr<TWineProcess> old = folder.StartOldVersion(120s);
  TOpenWatch opens(folder.Dir(), "Varnica.exe");
  TFolderWatch pausesBegin(folder.Dir(), IN_OPEN);

  std::chrono::milliseconds processorDuringAttempts{0};
  TClock::duration wallDuringAttempts{};
  const TNoticeRun run = folder.RunReadingNotice([&](TWineProcess &utility) {
    // From the second attempt on, for well under the 5.4 s of attempts
    // and pauses still to come: Wine's start-up stays outside.
    for (int attempt = 0; attempt < 2; ++attempt)
      ASSERT_TRUE(pausesBegin.NextEvent("Varnica.exe", 60s)) << "no attempt to remove the old version";
    const std::chrono::milliseconds processorBefore = utility.ProcessorTime();
    const TClock::time_point before = TClock::now();
    std::this_thread::sleep_for(3000ms);
    processorDuringAttempts = utility.ProcessorTime() - processorBefore;
    wallDuringAttempts = TClock::now() - before;
  });

  ExpectNotice(run, TNotice::OldVersionNotDeleted, folder.ProgramPath());
  EXPECT_EQ(folder.Holds("Varnica.exe"), OldVersionHeld);
  EXPECT_EQ(folder.Holds("Varnica.new"), NewVersionHeld);
  EXPECT_FALSE(fs::exists(folder.Record())) << "a version was started";

  const std::vector<TClock::time_point> attempts = opens.Attempts();
  ASSERT_EQ(attempts.size(), static_cast<std::size_t>(AttemptsPerOperation)) << "attempts to remove the old version";
  // The first pause may be cut short by a tick that fell due before it.
  for (std::size_t i = 2; i < attempts.size(); ++i) {
    EXPECT_GT(Milliseconds(attempts[i] - attempts[i - 1]), PauseMilliseconds * 2 / 3) << "attempt " << i + 1;
    EXPECT_LT(Milliseconds(attempts[i] - attempts[i - 1]), PauseMilliseconds * 2) << "attempt " << i + 1;
  }
  EXPECT_LT(processorDuringAttempts.count(), 0.1 * Milliseconds(wallDuringAttempts))
      << "the utility used " << processorDuringAttempts.count() << " ms of processor time in "
      << Milliseconds(wallDuringAttempts) << " ms of its pauses";
}

TEST(PacedAttemptsUnderWine, AnOldVersionEndingDuringTheAttemptsGivesWay) {
  TWineFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  const std::unique_ptr<TWineProcess> old = folder.StartOldVersion(120s);
  TFolderWatch opens(folder.Dir(), IN_OPEN);
  const std::unique_ptr<TWineProcess> utility = folder.StartUtility();

  // Two attempts have failed; then the old version ends.
  ASSERT_TRUE(opens.NextEvent("Varnica.exe", 60s)) << "no attempt to remove the old version";
  ASSERT_TRUE(opens.NextEvent("Varnica.exe", 5s)) << "no second attempt";
  EXPECT_EQ(folder.Holds("Varnica.exe"), OldVersionHeld) << "removed while it ran";
  old->Kill();

  EXPECT_EQ(utility->Wait(), 0);
  EXPECT_FALSE(ReadRecord(folder.Record()).empty()) << "the new version was not started";
  EXPECT_EQ(folder.Holds("Varnica.exe"), NewVersionHeld);
  EXPECT_EQ(folder.Holds("Varnica.new"), TWineFolder::Nothing);
}

// What may bear the application's name without counting as present: then
// no removal is tried, and the rename must not replace it.
struct TTakenName {
  const char *Case;
  void (*Take)(const fs::path &program);
};

void PutDirectory(const fs::path &program) { fs::create_directory(program); }

// The VCL's FileExists counts a file only when its time can be a DOS time,
// which begins in 1980.
void PutFileOf1975(const fs::path &program) {
  WriteFile(program, OldWindowsVersion());
  const timeval In1975[2] = {{157766400, 0}, {157766400, 0}};
  utimes(program.c_str(), In1975);
}

const TTakenName TakenNames[] = {{"Directory", PutDirectory}, {"FileOf1975", PutFileOf1975}};

void PrintTo(const TTakenName &taken, std::ostream *out) { *out << taken.Case; }

class TakenNameUnderWine : public testing::TestWithParam<TTakenName> {};

TEST_P(TakenNameUnderWine, RefusesEveryRenameThenNoticeThreeKeepsBoth) {
  TWineFolder folder;
  GetParam().Take(folder.Program());
  folder.DeliverNewVersion();
  const auto before = Snapshot(folder.Dir());

  const TNoticeRun run = folder.RunReadingNotice();

  ExpectNotice(run, TNotice::NewVersionNotRenamed, folder.NewVersionPath());
  EXPECT_EQ(Snapshot(folder.Dir()), before);
  EXPECT_GT(run.Elapsed, 5s) << "the renames were not paced";
}

INSTANTIATE_TEST_SUITE_P(TakenNames, TakenNameUnderWine, testing::ValuesIn(TakenNames),
                         [](const testing::TestParamInfo<TTakenName> &info) { return info.param.Case; });

} // namespace
