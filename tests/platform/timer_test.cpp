#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "application.h"
#include "case_name.h"
#include "exceptions.h"
#include "running_timers.h"
#include "timer.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// A timer without owner whose ticks are counted.
class TimerTest : public testing::Test {
protected:
  void Start(unsigned interval) {
    Timer.SetInterval(interval);
    Timer.SetOnTimer([this](TObject *Sender) {
      EXPECT_EQ(Sender, &Timer);
      ++Ticks;
    });
  }

  TTimer Timer{nullptr};
  int Ticks = 0;
};

TEST_F(TimerTest, TicksWaitForThePumpAndThoseMissedArriveAsOne) {
  Start(100);
  std::this_thread::sleep_for(350ms);
  EXPECT_EQ(Ticks, 0) << "a tick arrived while nobody pumped";
  const auto started = TClock::now();
  Application->ProcessMessages();
  // A tick that falls due while a slow machine pumps is handled too.
  const int dueWhilePumping = static_cast<int>((TClock::now() - started) / 100ms);
  EXPECT_GE(Ticks, 1);
  EXPECT_LE(Ticks, 1 + dueWhilePumping) << "the ticks missed did not arrive as one";
}

TEST_F(TimerTest, ProcessMessagesReturnsAtOnceWhenNothingWaits) {
  Start(60000);
  const auto started = TClock::now();
  Application->ProcessMessages();
  EXPECT_LT(TClock::now() - started, 1s);
  EXPECT_EQ(Ticks, 0);
}

TEST_F(TimerTest, HandleMessageSleepsUntilTheNextTick) {
  const auto started = TClock::now();
  Start(300);
  Application->HandleMessage();
  const auto elapsed = TClock::now() - started;
  EXPECT_EQ(Ticks, 1);
  EXPECT_GE(elapsed, 290ms);
  EXPECT_LT(elapsed, 5s);
}

TEST_F(TimerTest, HandledTicksKeepComingAtTheInterval) {
  const auto started = TClock::now();
  Start(100);
  for (int i = 0; i < 3; ++i)
    Application->HandleMessage();
  EXPECT_EQ(Ticks, 3);
  EXPECT_GE(TClock::now() - started, 290ms);
}

TEST_F(TimerTest, DisablingARunningTimerStopsIt) {
  Start(100);
  std::this_thread::sleep_for(150ms);
  Timer.SetEnabled(false);
  Application->ProcessMessages();
  EXPECT_EQ(Ticks, 0);
  EXPECT_EQ(RunningTimers(), 0u);
}

TEST(TimerLifetimeTest, DestroyingTheTimerStopsIt) {
  int ticks = 0;
  auto timer = std::make_unique<TTimer>(nullptr);
  timer->SetInterval(100);
  timer->SetOnTimer([&ticks](TObject *) { ++ticks; });
  std::this_thread::sleep_for(150ms);
  timer.reset();
  Application->ProcessMessages();
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(RunningTimers(), 0u);
}

// Waiting would never end.
TEST(TimerLifetimeTest, HandleMessageRaisesWhenNoTimerCouldEverTick) {
  EXPECT_THROW(Application->HandleMessage(), EOutOfResources);
}

// A timer that lacks one of the three things it needs to run.
struct TIdleTimerCase {
  const char *Name;
  unsigned Interval;
  bool Enabled;
  bool HasHandler;
};

void PrintTo(const TIdleTimerCase &c, std::ostream *os) { *os << c.Name; }

class IdleTimerTest : public testing::TestWithParam<TIdleTimerCase> {};

TEST_P(IdleTimerTest, NeverTicksAndHoldsNoDescriptor) {
  int ticks = 0;
  TTimer timer(nullptr);
  timer.SetInterval(GetParam().Interval);
  timer.SetEnabled(GetParam().Enabled);
  if (GetParam().HasHandler)
    timer.SetOnTimer([&ticks](TObject *) { ++ticks; });
  EXPECT_EQ(RunningTimers(), 0u);
  std::this_thread::sleep_for(150ms);
  Application->ProcessMessages();
  EXPECT_EQ(ticks, 0);
}

INSTANTIATE_TEST_SUITE_P(Missing, IdleTimerTest,
                         testing::Values(TIdleTimerCase{"IntervalZero", 0, true, true},
                                         TIdleTimerCase{"Disabled", 50, false, true},
                                         TIdleTimerCase{"NoHandler", 50, true, false}),
                         TCaseName());

} // namespace
