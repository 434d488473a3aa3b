// The stand-in's timers are timerfds: one per running timer, closed on exec.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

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
