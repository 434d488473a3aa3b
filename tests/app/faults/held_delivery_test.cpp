// A delivery that another process holds when the utility starts: by a
// write lease, as a backup or sync tool that watches new files may take one,
// or open for writing, as a downloader still writing it does, or the
// utility itself through a descriptor it inherited. The open for the flush
// is refused (and asks a lease's holder to give it up). Each refused open is
// a failed attempt of the removal, paced like the others and within the
// same 20; the old version is removed only once the delivery has been
// opened and flushed, once.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "pace.h"
#include "paced_attempts.h"
#include "upgrade_folder.h"

namespace {

constexpr auto Attempts = static_cast<std::size_t>(AttemptsPerOperation);

struct THolder {
  const char *Case;
  const char *Program;           // run with the delivery, the file it makes when ready, and `Release`
  const char *Release;           // lease_holder: ms after the first break; write_holder: opens; -1: never
  std::optional<TNotice> Notice; // none: the new version is started
};

void PrintTo(const THolder &holder, std::ostream *out) { *out << holder.Case; }

const THolder Holders[] = {
    {"LetsGoAfterASecond", LEASE_HOLDER_PATH, "1000", std::nullopt},
    {"NeverLetsGo", LEASE_HOLDER_PATH, "-1", TNotice::OldVersionNotDeleted},
    {"WriterClosingAfterFourOpens", WRITE_HOLDER_PATH, "4", std::nullopt},
    {"WriterNeverClosing", WRITE_HOLDER_PATH, "-1", TNotice::OldVersionNotDeleted},
};

// The utility run while `program` holds the delivery, let go as `release`
// tells it.
TTracedRun RunWhileTheDeliveryIsHeld(const TUpgradeFolder &folder, const char *program, const char *release) {
  const std::filesystem::path ready = folder.Scratch() / "delivery held";
  TBackgroundProcess holding({program, folder.NewVersionPath(), ready.string(), release});
  if (!WaitForFile(ready))
    throw std::runtime_error("the delivery was not taken");
  TTracedRun traced = folder.RunTraced({"-e", "trace=openat,unlinkat,fsync,write,read"});
  // Reading the delivery would wait for a lease.
  holding.End();
  return traced;
}

// The opens that hold the delivery, not the looks at what the name leads
// to, which ask for no access.
std::vector<double> DeliveryOpens(const TTracedRun &traced, const TUpgradeFolder &folder) {
  return CallTimes(traced, "openat", folder.NewVersionPath() + "\", O_RDONLY|O_NOCTTY");
}

class HeldDelivery : public ::testing::TestWithParam<THolder> {};

TEST_P(HeldDelivery, IsAwaitedInThePacedAttemptsOfTheRemoval) {
  const THolder &holder = GetParam();
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();

  const TTracedRun traced = RunWhileTheDeliveryIsHeld(folder, holder.Program, holder.Release);

  ASSERT_TRUE(traced.Result.Exited);
  EXPECT_EQ(traced.Result.ExitStatus, 0);
  // Each attempt opens the delivery to hold it, the first one before the
  // removal is tried.
  const std::vector<double> opens = DeliveryOpens(traced, folder);
  ASSERT_FALSE(opens.empty());
  const std::vector<double> removals = CallTimes(traced, "unlinkat", '"' + folder.ProgramPath() + '"');
  if (holder.Notice) {
    EXPECT_EQ(traced.Result.StandardError, NoticeLine(*holder.Notice, folder.ProgramPath()));
    EXPECT_EQ(opens.size(), Attempts) << "opens of the delivery";
    EXPECT_TRUE(removals.empty()) << "the old version was touched before the delivery was flushed";
    EXPECT_EQ(folder.Held("Varnica.exe"), OldVersion());
    EXPECT_EQ(folder.Held("Varnica.new"), NewVersion());
    const std::vector<double> notice = CallTimes(traced, "write", "Software Update");
    ASSERT_FALSE(notice.empty());
    ExpectPacedByTheTimer(traced, opens, notice.front());
  } else {
    EXPECT_EQ(traced.Result.StandardError, "");
    EXPECT_EQ(ReadStartRecord(folder.Record()).Arguments, std::vector<std::string>{folder.ProgramPath()});
    EXPECT_EQ(folder.Held("Varnica.exe"), NewVersion());
    EXPECT_EQ(folder.Held("Varnica.new"), TUpgradeFolder::Nothing);
    EXPECT_GT(opens.size(), 2U) << "opens of the delivery";
    EXPECT_LT(opens.size(), Attempts);
    EXPECT_EQ(CallTimes(traced, "fsync", "Varnica.new>").size(), 1U) << "the delivery was not flushed once";
    EXPECT_EQ(removals.size(), 1U);
    ExpectPacedByTheTimer(traced, opens);
  }
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldDelivery, ::testing::ValuesIn(Holders),
                         [](const auto &info) { return std::string(info.param.Case); });

// The removal has only the attempts that the wait for the delivery left:
// with an old version that goes on running, the refused opens and the
// removal's attempts are 20 together before the notice.
TEST(HeldDeliveryWhileTheOldVersionRuns, LeavesTheRemovalOnlyTheAttemptsNotYetTaken) {
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  const TBackgroundProcess oldVersion({folder.ProgramPath(), "60000"});
  ASSERT_TRUE(WaitUntilExecuting(oldVersion.Pid(), folder.ProgramPath())) << "the old version did not start";

  const TTracedRun traced = RunWhileTheDeliveryIsHeld(folder, LEASE_HOLDER_PATH, "1000");

  ASSERT_TRUE(traced.Result.Exited);
  EXPECT_EQ(traced.Result.ExitStatus, 0);
  EXPECT_EQ(traced.Result.StandardError, NoticeLine(TNotice::OldVersionNotDeleted, folder.ProgramPath()));
  EXPECT_EQ(folder.Held("Varnica.exe"), OldVersion());
  EXPECT_EQ(folder.Held("Varnica.new"), NewVersion());
  // Besides the refused opens: the one let through, which holds the
  // delivery from then on.
  const std::size_t refusedOpens = DeliveryOpens(traced, folder).size() - 1;
  const std::size_t removals = CallTimes(traced, "openat", folder.ProgramPath() + "\", O_WRONLY").size();
  EXPECT_GT(refusedOpens, 1U) << "the delivery was not held for some attempts";
  EXPECT_GT(removals, 0U) << "the removal was never tried";
  EXPECT_EQ(refusedOpens + removals, Attempts)
      << refusedOpens << " refused opens of the delivery, " << removals << " attempts of the removal";
  EXPECT_EQ(CallTimes(traced, "fsync", "Varnica.new>").size(), 1U) << "the delivery was not flushed once";
}

// The old version open for writing in another process (a patcher, a tool
// that stamps it) is held as Windows holds a file whose handle shares no
// deletion: the removal's open as the file's sole holder is refused, each
// attempt fails, and the old version stays.
TEST(OldVersionOpenForWriting, IsNotRemovedAndGivesNoticeTwo) {
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  const std::filesystem::path ready = folder.Scratch() / "old version held";
  const TBackgroundProcess writer({WRITE_HOLDER_PATH, folder.ProgramPath(), ready.string(), "-1"});
  ASSERT_TRUE(WaitForFile(ready)) << "the old version was not opened for writing";

  const TRunResult run = folder.RunRecording();

  EXPECT_EQ(run.StandardError, NoticeLine(TNotice::OldVersionNotDeleted, folder.ProgramPath()));
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(folder.Held("Varnica.exe"), OldVersion());
  EXPECT_EQ(folder.Held("Varnica.new"), NewVersion());
  EXPECT_FALSE(std::filesystem::exists(folder.Record())) << "a new version was started";
}

} // namespace

// The utility itself may hold the delivery open for writing, through a
// descriptor that whoever started it left open: the delivery is no more
// ready than with any other writer.
TEST(DeliveryOpenForWritingInTheUtility, IsNotReadyAndTheOldVersionStaysWithNoticeTwo) {
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  TRunOptions options;
  options.Environment = EnvironmentRecordingTo(folder.Record());

  const TRunResult run = ::Run(
      {"/bin/sh", "-c", "exec 3>>\"$0\" && exec \"$1\"", folder.NewVersionPath(), folder.Utility().string()}, options);

  EXPECT_EQ(run.StandardError, NoticeLine(TNotice::OldVersionNotDeleted, folder.ProgramPath()));
  EXPECT_EQ(run.ExitStatus, 0);
  // Each pause lasts more than one tick.
  EXPECT_GT(run.Elapsed, std::chrono::milliseconds(AttemptsPerOperation * TickMilliseconds * 4 / 5))
      << "the attempts were not paced";
  EXPECT_EQ(folder.Held("Varnica.exe"), OldVersion());
  EXPECT_EQ(folder.Held("Varnica.new"), NewVersion());
}
