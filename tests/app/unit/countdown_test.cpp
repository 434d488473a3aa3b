#include <gtest/gtest.h>

#include "UPG_Main.h"

namespace {

struct TTick {
  std::uint32_t Before;
  std::uint32_t After;
};

class CountdownTick : public ::testing::TestWithParam<TTick> {};

TEST_P(CountdownTick, LowersByOneIntervalAndNeverWraps) {
  UPG_Countdown = GetParam().Before;
  LowerCountdown();
  EXPECT_EQ(UPG_Countdown, GetParam().After);
  UPG_Countdown = 0;
}

INSTANTIATE_TEST_SUITE_P(Ticks, CountdownTick,
                         ::testing::Values(TTick{300, 200}, TTick{200, 100}, TTick{100, 0}, TTick{0, 0}, TTick{1, 0},
                                           TTick{99, 0}, TTick{150, 50}, TTick{0xFFFFFFFFu, 0xFFFFFFFFu - 100}));

TEST(Countdown, ThreeTicksEndAPauseAndAFourthChangesNothing) {
  UPG_Countdown = 300;
  for (int tick = 0; tick < 3; ++tick)
    LowerCountdown();
  EXPECT_EQ(UPG_Countdown, 0u);
  LowerCountdown();
  EXPECT_EQ(UPG_Countdown, 0u);
}

} // namespace
