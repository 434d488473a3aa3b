// The flush of the delivery failing under Wine with each answer a Linux file
// system can give, injected into Wine's fsync: Wine turns each into the
// Windows code it gives, and the utility's one table decides. No flush
// offered: the upgrade goes on. Any other answer may have dropped the data:
// the delivery is set aside, notice 2, so that no later run installs it.
// Wine gives one code for EDQUOT and ENOSYS (ERROR_GEN_FAILURE), and one for
// EROFS and EACCES (ERROR_ACCESS_DENIED), as the Linux build does.

#include <gtest/gtest.h>

#include <ostream>

#include "wine_folder.h"

namespace fs = std::filesystem;

namespace {

enum class TOutcome { Upgraded, SetAside };

struct TFlushFault {
  const char *Error;
  TOutcome Outcome;
};

const TFlushFault FlushFaults[] = {
    {"EIO", TOutcome::SetAside},        {"ENOSPC", TOutcome::SetAside},    {"EDQUOT", TOutcome::SetAside},
    {"ENOSYS", TOutcome::SetAside},     {"EROFS", TOutcome::SetAside},     {"EACCES", TOutcome::SetAside},
    {"EBADF", TOutcome::SetAside},      {"ETIMEDOUT", TOutcome::SetAside}, {"EINVAL", TOutcome::Upgraded},
    {"EOPNOTSUPP", TOutcome::Upgraded},
};

void PrintTo(const TFlushFault &fault, std::ostream *out) { *out << fault.Error; }

class FlushFaultUnderWine : public testing::TestWithParam<TFlushFault> {};

TEST_P(FlushFaultUnderWine, EndsAsTheTableSays) {
  TWineFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  const fs::path trace = folder.Scratch() / "strace.txt";
  // Only the calls on the delivery are traced, and so injected.
  const std::vector<std::string> strace = {"/usr/bin/strace",
                                           "-f",
                                           "-o",
                                           trace.string(),
                                           "-P",
                                           folder.NewVersion().string(),
                                           "-e",
                                           std::string("inject=fsync:error=") + GetParam().Error + ":when=1"};

  if (GetParam().Outcome == TOutcome::Upgraded) {
    EXPECT_EQ(folder.StartUtility({}, strace)->Wait(), 0);
    EXPECT_FALSE(ReadRecord(folder.Record()).empty()) << "the new version was not started";
    EXPECT_EQ(folder.Holds("Varnica.exe"), NewVersionHeld);
    EXPECT_EQ(folder.Holds("Varnica.new"), TWineFolder::Nothing);
  } else {
    const TNoticeRun run = folder.RunReadingNotice(strace);
    ExpectNotice(run, TNotice::OldVersionNotDeleted, folder.ProgramPath());
    EXPECT_EQ(folder.Holds("Varnica.exe"), OldVersionHeld);
    EXPECT_EQ(folder.Holds("Varnica.new"), TWineFolder::Nothing);
    EXPECT_EQ(folder.Holds("Varnica.new.unwritten"), NewVersionHeld);
  }
  EXPECT_NE(ReadFile(trace).find("(INJECTED)"), std::string::npos) << "the fault was never injected";
}

INSTANTIATE_TEST_SUITE_P(Errors, FlushFaultUnderWine, testing::ValuesIn(FlushFaults),
                         [](const testing::TestParamInfo<TFlushFault> &info) { return info.param.Error; });

} // namespace
