#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "UPG_Main.h"
#include "application.h"
#include "scratch.h"

namespace {

using std::chrono::steady_clock;

// The ticks that `pauses` whole pauses take.
int TicksIn(int pauses) { return pauses * static_cast<int>(TicksPerPause); }

// A running timer of 100 ms that drives the countdown as the form's does,
// and counts the ticks it handled; `onTick` runs after each.
class PacedAttempts : public ::testing::Test {
protected:
  void SetUp() override {
    Timer.SetInterval(TickMilliseconds);
    Timer.SetOnTimer([this](TObject *) {
      ++Ticks;
      LowerCountdown();
      if (OnTick)
        OnTick();
    });
  }

  TTimer Timer{nullptr};
  int Ticks = 0;
  std::function<void()> OnTick;
  TScratchDir Scratch;
};

// The one place where the design's pace is written out; everything else reads
// it from the utility's own constants.
TEST(Pace, IsTwentyAttemptsWithPausesOfThreeTicksOfAHundredMilliseconds) {
  EXPECT_EQ(AttemptsPerOperation, 20);
  EXPECT_EQ(TickMilliseconds, 100u);
  EXPECT_EQ(TicksPerPause, 3u);
  EXPECT_EQ(PauseMilliseconds, 300u);
  EXPECT_EQ(LockRetryMilliseconds, PauseMilliseconds);
}

TEST_F(PacedAttempts, FirstAttemptThatSucceedsNeedsNoPause) {
  Scratch.Write("old", "old version");
  const auto started = steady_clock::now();
  EXPECT_EQ(DeleteWithRetry((Scratch / "old").c_str()), 1);
  EXPECT_LT(steady_clock::now() - started, std::chrono::milliseconds(200));
  EXPECT_EQ(Ticks, 0);
  EXPECT_EQ(UPG_Countdown, 0u);
  EXPECT_FALSE(Scratch.Exists("old"));
}

TEST_F(PacedAttempts, EveryFailedAttemptIsFollowedByAWholePause) {
  const auto started = steady_clock::now();
  EXPECT_EQ(DeleteWithRetry((Scratch / "missing").c_str()), 0);
  const auto elapsed = steady_clock::now() - started;
  // Every pause ends on its third tick; merged ticks count once.
  EXPECT_EQ(Ticks, TicksIn(AttemptsPerOperation));
  EXPECT_EQ(UPG_Countdown, 0u);
  // The first pause may end on a tick that fell due before it began.
  EXPECT_GT(elapsed, std::chrono::milliseconds((AttemptsPerOperation - 1) * PauseMilliseconds * 5 / 6));
  EXPECT_LT(elapsed, std::chrono::milliseconds(AttemptsPerOperation * PauseMilliseconds * 3));
}

class KthAttemptSucceeds : public PacedAttempts, public ::testing::WithParamInterface<int> {};

// The name the new version is to take stays taken until the pause before
// the k-th attempt ends.
TEST_P(KthAttemptSucceeds, AfterKMinusOnePauses) {
  const int k = GetParam();
  Scratch.Write("new", "new version");
  Scratch.Write("taken", "old version");
  const auto blocker = Scratch / "taken";
  if (k == 1)
    std::filesystem::remove(blocker);
  OnTick = [&] {
    if (Ticks == TicksIn(k - 1))
      std::filesystem::remove(blocker);
  };
  EXPECT_EQ(RenameWithRetry((Scratch / "new").c_str(), blocker.c_str()), 1);
  EXPECT_EQ(Ticks, TicksIn(k - 1));
  EXPECT_EQ(Scratch.Read("taken"), "new version");
  EXPECT_FALSE(Scratch.Exists("new"));
}

INSTANTIATE_TEST_SUITE_P(Attempts, KthAttemptSucceeds, ::testing::Values(1, 2, 5, AttemptsPerOperation));

TEST_F(PacedAttempts, RenameOntoATakenNameNeverReplacesIt) {
  Scratch.Write("new", "new version");
  Scratch.Write("taken", "old version");
  EXPECT_EQ(RenameWithRetry((Scratch / "new").c_str(), (Scratch / "taken").c_str()), 0);
  EXPECT_EQ(Ticks, TicksIn(AttemptsPerOperation));
  EXPECT_EQ(Scratch.Read("new"), "new version");
  EXPECT_EQ(Scratch.Read("taken"), "old version");
}

TEST_F(PacedAttempts, NoMessageIsHandledOutsideAPause) {
  Scratch.Write("old", "old version");
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_EQ(DeleteWithRetry((Scratch / "old").c_str()), 1);
  EXPECT_EQ(Ticks, 0);
}

} // namespace
