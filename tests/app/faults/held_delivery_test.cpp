// A delivery that another process holds when the utility starts: by a
// write lease, as a backup or sync tool that watches new files may take one,
// or open for writing, as a downloader still writing it does, or the
// utility itself through a descriptor it inherited. The open for the flush
// is refused (and asks a lease's holder to give it up). Each refused open is
// a failed attempt of the removal, paced like the others and within the
// same 20; the old version is removed only once the delivery has been
// opened and flushed, once.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "upgrade_folder.h"

namespace {

constexpr std::size_t AttemptsPerOperation = 20;
// A pause lasts from one to three ticks of 100 ms.
constexpr double ShortestPause = 0.080; // seconds
constexpr double LongestPause = 0.600;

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
    {"WriterClosingAfterThreeOpens", WRITE_HOLDER_PATH, "3", std::nullopt},
    {"WriterNeverClosing", WRITE_HOLDER_PATH, "-1", TNotice::OldVersionNotDeleted},
};

class HeldDelivery : public ::testing::TestWithParam<THolder> {};

TEST_P(HeldDelivery, IsAwaitedInThePacedAttemptsOfTheRemoval) {
  const THolder &holder = GetParam();
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  const std::filesystem::path ready = folder.Scratch() / "lease held";
  TBackgroundProcess holding({holder.Program, folder.NewVersionPath(), ready.string(), holder.Release});
  ASSERT_TRUE(WaitForFile(ready)) << "the delivery was not taken";

  const TTracedRun traced = folder.RunTraced({"-e", "trace=openat,unlinkat,fsync,write"});
  // Reading the delivery would wait for a lease.
  holding.End();

  ASSERT_TRUE(traced.Result.Exited);
  EXPECT_EQ(traced.Result.ExitStatus, 0);
  const std::vector<double> opens = CallTimes(traced, "openat", folder.NewVersionPath() + "\", O_RDONLY|O_NOCTTY");
  const std::vector<double> removals = CallTimes(traced, "unlinkat", '"' + folder.ProgramPath() + '"');
  if (holder.Notice) {
    EXPECT_EQ(traced.Result.StandardError, NoticeLine(*holder.Notice, folder.ProgramPath()));
    EXPECT_EQ(opens.size(), AttemptsPerOperation) << "opens of the delivery";
    EXPECT_TRUE(removals.empty()) << "the old version was touched before the delivery was flushed";
    EXPECT_EQ(folder.Held("Varnica.exe"), OldVersion());
    EXPECT_EQ(folder.Held("Varnica.new"), NewVersion());
    const std::vector<double> notice = CallTimes(traced, "write", "Software Update");
    ASSERT_FALSE(notice.empty());
    ASSERT_FALSE(opens.empty());
    EXPECT_GT(notice.front() - opens.back(), ShortestPause) << "no pause after the last attempt";
  } else {
    EXPECT_EQ(traced.Result.StandardError, "");
    EXPECT_EQ(ReadStartRecord(folder.Record()).Arguments, std::vector<std::string>{folder.ProgramPath()});
    EXPECT_EQ(folder.Held("Varnica.exe"), NewVersion());
    EXPECT_EQ(folder.Held("Varnica.new"), TUpgradeFolder::Nothing);
    EXPECT_GT(opens.size(), 2U) << "opens of the delivery";
    EXPECT_LT(opens.size(), AttemptsPerOperation);
    EXPECT_EQ(CallTimes(traced, "fsync", "Varnica.new>").size(), 1U) << "the delivery was not flushed once";
    EXPECT_EQ(removals.size(), 1U);
  }
  for (std::size_t i = 1; i < opens.size(); ++i) {
    SCOPED_TRACE("pause before open " + std::to_string(i + 1));
    EXPECT_GT(opens[i] - opens[i - 1], ShortestPause);
    EXPECT_LT(opens[i] - opens[i - 1], LongestPause);
  }
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldDelivery, ::testing::ValuesIn(Holders),
                         [](const auto &info) { return std::string(info.param.Case); });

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
  EXPECT_GT(run.Elapsed.count(), 20 * ShortestPause * 1000) << "the attempts were not paced";
  EXPECT_EQ(folder.Held("Varnica.exe"), OldVersion());
  EXPECT_EQ(folder.Held("Varnica.new"), NewVersion());
}
