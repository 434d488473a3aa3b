// The utility under Wine killed at many moments of an upgrade: whenever it
// dies, one whole version is left under one of the two names, and a rerun
// completes what it began.

#include <gtest/gtest.h>

#include <cstdint>

#include "folder_watch.h"
#include "wine_folder.h"

using namespace std::chrono_literals;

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

// What the exchange does to the folder and its entries: each open and
// close (Wine opens the folder for every look-up of a name), the removal,
// the rename, the change of a file's attributes.
constexpr std::uint32_t ExchangeEvents = IN_OPEN | IN_CLOSE | IN_DELETE | IN_MOVE | IN_ATTRIB;

// A folder with both versions and the utility started, watched for the
// utility's first touch of the delivered file, which begins the exchange
// (Wine's start-up comes before), and for every step of the exchange after
// it. What the delivery itself did to the folder is passed over.
struct TPreparedUpgrade {
  TWineFolder Folder;
  TFolderWatch Watch{Folder.Dir(), ExchangeEvents};
  std::unique_ptr<TWineProcess> Utility;
  TPreparedUpgrade() {
    Folder.PlaceOldVersion();
    Folder.DeliverNewVersion();
    while (Watch.NextEvent(0ms)) {
    }
    Utility = Folder.StartUtility();
  }
  bool ExchangeBegins() { return Watch.NextEvent("Varnica.new", 60s).has_value(); }
  std::optional<TFolderWatch::TEvent> NextStep() { return Watch.NextEvent(10s); }
};

bool IsTheRename(const TFolderWatch::TEvent &step) {
  return step.Name == "Varnica.exe" && (step.Mask & IN_MOVED_TO) != 0;
}

bool IsAnOpenOfTheProgram(const TFolderWatch::TEvent &step) {
  return step.Name == "Varnica.exe" && (step.Mask & IN_OPEN) != 0;
}

// How many steps the folder shows from the first touch of the delivered file
// to the start of the new version, the first open of Varnica.exe after the
// rename: the flush, the removal, the rename and the folder's flush, with
// Wine's look-ups around them.
int StepsOfTheExchange() {
  TPreparedUpgrade upgrade;
  EXPECT_TRUE(upgrade.ExchangeBegins()) << "the utility never touched the delivered file";
  int steps = 0;
  bool renamed = false;
  while (const std::optional<TFolderWatch::TEvent> step = upgrade.NextStep()) {
    ++steps;
    renamed = renamed || IsTheRename(*step);
    if (renamed && IsAnOpenOfTheProgram(*step))
      break;
  }
  EXPECT_TRUE(renamed) << "the folder never showed the rename";
  EXPECT_TRUE(WaitForFile(upgrade.Folder.Record()));
  EXPECT_EQ(upgrade.Utility->Wait(), 0);
  return steps;
}

// Each kill follows a step that the folder shows, the k-th after the first
// touch of the delivered file for every k up to one past the start of the
// new version, so that the kills cross the exchange however long its steps
// take on a loaded machine.
TEST(KilledUnderWine, AKillAtAnyStepOfTheExchangeLeavesOneWholeVersionAndARerunCompletes) {
  const int steps = StepsOfTheExchange();
  ASSERT_GT(steps, 0) << "the folder showed nothing of the exchange";
  ::testing::Test::RecordProperty("steps", steps);
  int exchangedBeforeTheKill = 0;
  for (int step = 0; step <= steps + 1; ++step) {
    TPreparedUpgrade upgrade;
    ASSERT_TRUE(upgrade.ExchangeBegins()) << "the utility never touched the delivered file";
    int seen = 0;
    while (seen < step && upgrade.NextStep())
      ++seen;
    upgrade.Utility->Kill();

    const TLeft left = WhatIsLeft(upgrade.Folder);
    ASSERT_NE(left, TLeft::Broken) << "killed after step " << seen << " of the exchange: Varnica.exe holds "
                                   << upgrade.Folder.Holds("Varnica.exe") << ", Varnica.new "
                                   << upgrade.Folder.Holds("Varnica.new");
    if (left == TLeft::Exchanged) {
      ++exchangedBeforeTheKill;
      continue;
    }
    EXPECT_EQ(upgrade.Folder.RunUtility(), 0);
    EXPECT_FALSE(ReadRecord(upgrade.Folder.Record()).empty())
        << "the rerun after a kill after step " << seen << " of the exchange started nothing";
    EXPECT_EQ(WhatIsLeft(upgrade.Folder), TLeft::Exchanged);
  }
  ::testing::Test::RecordProperty("exchanged before the kill", exchangedBeforeTheKill);
  // The sweep crossed the exchange: some kills came before it was done,
  // some after.
  EXPECT_GT(exchangedBeforeTheKill, 0) << "of " << steps + 2 << " kills";
  EXPECT_LT(exchangedBeforeTheKill, steps + 2);
}

} // namespace
