#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "application.h"
#include "case_name.h"
#include "exceptions.h"
#include "timer.h"
#include "timer_descriptors.h"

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
  Application->ProcessMessages();
  EXPECT_EQ(Ticks, 1);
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

// The first tick falls due one interval after the start, not later: the
// system's own count of the time left says so, however long the test took
// to look.
TEST_F(TimerTest, FirstTickFallsDueOneIntervalAfterTheStart) {
  const auto started = TClock::now();
  Start(1000);
  const std::vector<int> timers = OpenTimerDescriptors();
  ASSERT_EQ(timers.size(), 1u);
  itimerspec next{};
  ASSERT_EQ(timerfd_gettime(timers.front(), &next), 0);
  const auto looked = TClock::now();
  const auto dueIn = std::chrono::seconds(next.it_value.tv_sec) + std::chrono::nanoseconds(next.it_value.tv_nsec);
  EXPECT_LE(dueIn, 1000ms);
  EXPECT_GE(dueIn, 1000ms - (looked - started));
  EXPECT_EQ(std::chrono::seconds(next.it_interval.tv_sec) + std::chrono::nanoseconds(next.it_interval.tv_nsec), 1000ms);
}

TEST_F(TimerTest, DescriptorIsCloseOnExec) {
  Start(100);
  const std::vector<int> timers = OpenTimerDescriptors();
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_NE(fcntl(timers.front(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(TimerTest, DisablingARunningTimerStopsIt) {
  Start(100);
  std::this_thread::sleep_for(150ms);
  Timer.SetEnabled(false);
  Application->ProcessMessages();
  EXPECT_EQ(Ticks, 0);
  EXPECT_TRUE(OpenTimerDescriptors().empty());
}

// Every descriptor above the lowest free one is out of reach.
class TDescriptorLimit {
public:
  TDescriptorLimit() {
    getrlimit(RLIMIT_NOFILE, &FSaved);
    const int lowestFree = dup(0);
    close(lowestFree);
    const rlimit lowered{static_cast<rlim_t>(lowestFree), FSaved.rlim_max};
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~TDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &FSaved); }
  TDescriptorLimit(const TDescriptorLimit &) = delete;
  TDescriptorLimit &operator=(const TDescriptorLimit &) = delete;

private:
  rlimit FSaved{};
};

TEST_F(TimerTest, NoTimerToBeHadRaisesOutOfResources) {
  Timer.SetInterval(100);
  try {
    TDescriptorLimit limit;
    Timer.SetOnTimer([this](TObject *) { ++Ticks; });
    ADD_FAILURE() << "nothing was raised";
  } catch (const EOutOfResources &error) {
    EXPECT_EQ(error.Message, "Not enough timers available");
  }
  EXPECT_TRUE(OpenTimerDescriptors().empty());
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
  EXPECT_TRUE(OpenTimerDescriptors().empty());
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
  EXPECT_TRUE(OpenTimerDescriptors().empty());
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
