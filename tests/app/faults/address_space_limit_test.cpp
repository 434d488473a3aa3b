// An address-space limit anywhere across what the start needs: wherever the
// loader still starts the utility, the run ends with status 0, never in
// std::terminate, with its notice, "Out of memory." or nothing said where
// nothing could be, and the folder always holds a whole version.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"
#include "upgrade_folder.h"

namespace {

constexpr long KiB = 1024;
// Far above anything the start needs.
constexpr long Plenty = 64 * 1024 * KiB;
constexpr long Step = 8 * KiB;
// Beyond the lowest limit at which the run goes as without one: the start
// of the new version needs more than a run that ends with notice 1.
constexpr long Beyond = 512 * KiB;

TRunResult RunWithin(const TUpgradeFolder &folder, long limit) {
  TRunOptions options;
  options.Environment = EnvironmentRecordingTo(folder.Record());
  return Run({"/usr/bin/prlimit", "--as=" + std::to_string(limit), "--", folder.Utility().string()}, options);
}

// A limit too tight for the loader ends the run before anything of the
// utility runs: the kernel kills the process before its first instruction,
// silently, or the loader reports it with status 127.
bool LoaderStarts(const TRunResult &run) { return run.Exited ? run.ExitStatus != 127 : !run.StandardError.empty(); }

// The lowest limit in (low, high] at which `holds` holds, where it holds at
// `high` and from some point on only.
template <class TTest> long LowestLimitWhere(long low, long high, TTest holds) {
  while (high - low > Step) {
    const long middle = low + (high - low) / 2;
    (holds(middle) ? high : low) = middle;
  }
  return high;
}

class AddressSpaceLimit : public testing::Test {
protected:
  void SetUp() override {
#ifdef UTILITY_SANITIZED
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than any such limit leaves";
#endif
  }
};

TEST_F(AddressSpaceLimit, AcrossTheStartsNeedsEveryRunEndsWithStatusZeroAndAWholeVersion) {
  const TUpgradeFolder folder;
  const std::string noticeOne = NoticeLine(TNotice::NewVersionMissing, folder.NewVersionPath());
  const long loaded = LowestLimitWhere(0, Plenty, [&](long limit) { return LoaderStarts(RunWithin(folder, limit)); });
  const long unhindered =
      LowestLimitWhere(loaded, Plenty, [&](long limit) { return RunWithin(folder, limit).StandardError == noticeOne; });
  ASSERT_LT(loaded, unhindered) << "no limit lets the loader start the utility but hinders the run";

  for (long limit = loaded; limit <= unhindered + Beyond; limit += Step) {
    SCOPED_TRACE("limit " + std::to_string(limit / KiB) + " KiB");
    folder.PlaceOldVersion();
    folder.DeliverNewVersion();
    const TRunResult run = RunWithin(folder, limit);
    ASSERT_TRUE(run.Exited) << "killed: " << run.StandardError;
    ASSERT_EQ(run.ExitStatus, 0) << run.StandardError;
    const std::string program = folder.Held("Varnica.exe");
    const std::string delivery = folder.Held("Varnica.new");
    const bool whole = program == OldVersion() || program == NewVersion() || delivery == NewVersion();
    ASSERT_TRUE(whole) << "Varnica.exe and Varnica.new hold no whole version: " << run.StandardError;
    std::filesystem::remove(folder.ProgramPath());
    std::filesystem::remove(folder.NewVersionPath());
  }
}

} // namespace
