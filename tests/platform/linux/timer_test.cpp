// The stand-in's timers are timerfds: one per running timer, closed on exec.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <chrono>

#include "exceptions.h"
#include "timer.h"
#include "timer_descriptors.h"

namespace {

class TimerDescriptorTest : public testing::Test {
protected:
  TTimer Timer{nullptr};
  int Ticks = 0;
};

TEST_F(TimerDescriptorTest, DescriptorIsCloseOnExec) {
  Timer.SetInterval(100);
  Timer.SetOnTimer([this](TObject *) { ++Ticks; });
  const std::vector<int> timers = OpenTimerDescriptors();
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_NE(fcntl(timers.front(), F_GETFD) & FD_CLOEXEC, 0);
}

// The first tick falls due one interval after the start, not later: the
// system's own count of the time left says so, however long the test took
// to look.
TEST_F(TimerDescriptorTest, FirstTickFallsDueOneIntervalAfterTheStart) {
  using namespace std::chrono_literals;
  const auto started = std::chrono::steady_clock::now();
  Timer.SetInterval(1000);
  Timer.SetOnTimer([this](TObject *) { ++Ticks; });
  const std::vector<int> timers = OpenTimerDescriptors();
  ASSERT_EQ(timers.size(), 1u);
  itimerspec next{};
  ASSERT_EQ(timerfd_gettime(timers.front(), &next), 0);
  const auto looked = std::chrono::steady_clock::now();
  const auto dueIn = std::chrono::seconds(next.it_value.tv_sec) + std::chrono::nanoseconds(next.it_value.tv_nsec);
  EXPECT_LE(dueIn, 1000ms);
  EXPECT_GE(dueIn, 1000ms - (looked - started));
  EXPECT_EQ(std::chrono::seconds(next.it_interval.tv_sec) + std::chrono::nanoseconds(next.it_interval.tv_nsec), 1000ms);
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

TEST_F(TimerDescriptorTest, NoTimerToBeHadRaisesOutOfResources) {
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

} // namespace
