// The utility under Wine killed at many moments of an upgrade: whenever it
// dies, one whole version is left under one of the two names, and a rerun
// completes what it began.

#include <gtest/gtest.h>

#include <thread>

#include "wine_folder.h"

using namespace std::chrono_literals;

namespace {

// What a kill may leave: nothing done, the old version removed, or the
// new version in its place.
void ExpectOneWholeVersion(const TWineFolder &folder, std::chrono::milliseconds delay) {
  const std::string program = folder.Held("Varnica.exe");
  const std::string delivered = folder.Held("Varnica.new");
  const bool untouched = program == OldWindowsVersion() && delivered == NewWindowsVersion();
  const bool removed = program == TWineFolder::Nothing && delivered == NewWindowsVersion();
  const bool exchanged = program == NewWindowsVersion() && delivered == TWineFolder::Nothing;
  EXPECT_TRUE(untouched || removed || exchanged)
      << "killed after " << delay.count() << " ms: Varnica.exe holds " << program.size()
      << " bytes, Varnica.new " << delivered.size() << " bytes";
}

TEST(KilledUnderWine, AKillAtAnyMomentLeavesOneWholeVersionAndARerunCompletes) {
  // The length of a whole run sets the sweep.
  std::chrono::milliseconds whole{0};
  {
    TWineFolder folder;
    folder.PlaceOldVersion();
    folder.DeliverNewVersion();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(folder.RunUtility(), 0);
    whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  }
  constexpr int Moments = 16;
  int killed = 0;
  for (int moment = 0; moment <= Moments; ++moment) {
    const std::chrono::milliseconds delay = whole * moment / Moments;
    TWineFolder folder;
    folder.PlaceOldVersion();
    folder.DeliverNewVersion();
    const std::unique_ptr<TWineProcess> utility = folder.StartUtility();
    std::this_thread::sleep_for(delay);
    killed += utility->Kill() ? 1 : 0;

    ExpectOneWholeVersion(folder, delay);
    if (folder.Held("Varnica.new") != TWineFolder::Nothing) {
      EXPECT_EQ(folder.RunUtility(), 0);
      EXPECT_FALSE(ReadRecord(folder.Record()).empty()) << "the rerun after " << delay.count() << " ms started nothing";
      EXPECT_EQ(folder.Held("Varnica.exe"), NewWindowsVersion());
      EXPECT_EQ(folder.Held("Varnica.new"), TWineFolder::Nothing);
    }
  }
  // Most moments fall inside the run, or the sweep proves little.
  EXPECT_GT(killed, Moments / 2) << "runs the kill ended, of " << Moments + 1;
}

} // namespace
