// The utility under Wine killed at many moments of an upgrade: whenever it
// dies, one whole version is left under one of the two names, and a rerun
// completes what it began.

#include <gtest/gtest.h>

#include <thread>

#include "folder_watch.h"
#include "wine_folder.h"

using namespace std::chrono_literals;
using TClock = TFolderWatch::TClock;

namespace {

enum class TLeft { Untouched, OldVersionRemoved, Exchanged, Broken };

TLeft WhatIsLeft(const TWineFolder &folder) {
  const std::string program = folder.Holds("Varnica.exe");
  const std::string delivered = folder.Holds("Varnica.new");
  if (program == OldVersionHeld && delivered == NewVersionHeld)
    return TLeft::Untouched;
  if (program == TWineFolder::Nothing && delivered == NewVersionHeld)
    return TLeft::OldVersionRemoved;
  if (program == NewVersionHeld && delivered == TWineFolder::Nothing)
    return TLeft::Exchanged;
  return TLeft::Broken;
}

// A folder with both versions, watched for the utility's first touch of the
// delivered file, which begins the exchange; Wine's start-up comes before.
struct TPreparedUpgrade {
  TWineFolder Folder;
  TFolderWatch Watch{Folder.Dir(), IN_OPEN};
  TPreparedUpgrade() {
    Folder.PlaceOldVersion();
    Folder.DeliverNewVersion();
  }
  std::optional<TClock::time_point> ExchangeBegins() { return Watch.NextEvent("Varnica.new", 60s); }
};

// How long the exchange takes, from the first touch of the delivered file
// to the start of the new version.
std::chrono::microseconds ExchangeTime() {
  TPreparedUpgrade upgrade;
  const std::unique_ptr<TWineProcess> utility = upgrade.Folder.StartUtility();
  const auto begun = upgrade.ExchangeBegins();
  EXPECT_TRUE(begun.has_value()) << "the utility never touched the delivered file";
  EXPECT_TRUE(WaitForFile(upgrade.Folder.Record()));
  EXPECT_EQ(utility->Wait(), 0);
  return begun ? std::chrono::duration_cast<std::chrono::microseconds>(TClock::now() - *begun) : 0us;
}

TEST(KilledUnderWine, AKillAtAnyMomentOfTheExchangeLeavesOneWholeVersionAndARerunCompletes) {
  const std::chrono::microseconds exchange = ExchangeTime();
  constexpr int Moments = 16;
  int exchangedBeforeTheKill = 0;
  for (int moment = 0; moment <= Moments; ++moment) {
    // From the first touch to a little past the start of the new version.
    const auto delay = exchange * moment * 5 / (4 * Moments);
    TPreparedUpgrade upgrade;
    const std::unique_ptr<TWineProcess> utility = upgrade.Folder.StartUtility();
    const auto begun = upgrade.ExchangeBegins();
    ASSERT_TRUE(begun.has_value()) << "the utility never touched the delivered file";
    std::this_thread::sleep_until(*begun + delay);
    utility->Kill();

    const TLeft left = WhatIsLeft(upgrade.Folder);
    ASSERT_NE(left, TLeft::Broken) << "killed " << delay.count() << " us into the exchange: Varnica.exe holds "
                                   << upgrade.Folder.Holds("Varnica.exe") << ", Varnica.new "
                                   << upgrade.Folder.Holds("Varnica.new");
    if (left == TLeft::Exchanged) {
      ++exchangedBeforeTheKill;
      continue;
    }
    EXPECT_EQ(upgrade.Folder.RunUtility(), 0);
    EXPECT_FALSE(ReadRecord(upgrade.Folder.Record()).empty())
        << "the rerun after a kill " << delay.count() << " us into the exchange started nothing";
    EXPECT_EQ(WhatIsLeft(upgrade.Folder), TLeft::Exchanged);
  }
  // The sweep crossed the exchange: some kills came before it was done,
  // some after.
  EXPECT_GT(exchangedBeforeTheKill, 0);
  EXPECT_LT(exchangedBeforeTheKill, Moments + 1);
}

} // namespace
