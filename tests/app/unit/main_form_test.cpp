// The real main form, built as the utility builds it. Its construction runs
// the upgrade, which here ends in the notice that no new version lies beside
// this test program, and then exits; the stand-in box below is where the
// finished form can be looked at while its constructor still runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ShowNotice.h"
#include "UPG_Main.h"
#include "application.h"

namespace {

std::string DescribeTimer(const TForm1 &form) {
  const TTimer *timer = form.UPG_Timer;
  if (timer == nullptr)
    return "no timer";
  const bool ownedByTheForm =
      timer->Owner() == &form && form.Components().size() == 1 && form.Components().front() == timer;
  // The countdown falls by a fixed tick, however often the timer ticks.
  const std::string pace = timer->Interval() == TickMilliseconds
                               ? "ticking as the countdown falls"
                               : "ticking every " + std::to_string(timer->Interval()) +
                                     " ms, the countdown falling by " + std::to_string(TickMilliseconds);
  return "'" + timer->Name + "'" + (ownedByTheForm ? " of the form" : " of another owner") + ", " + pace +
         (timer->Enabled() ? ", enabled" : ", disabled");
}

// One pause as the upgrade waits it: only the bound handler lowers the countdown.
std::string DescribePause() {
  UPG_Countdown = 300;
  for (int message = 0; message < 10 && UPG_Countdown != 0; ++message)
    Application->HandleMessage();
  return UPG_Countdown == 0 ? "the ticks end a pause" : "the ticks leave the pause running";
}

} // namespace

// Stands in for the desktop box, which the tests of the built utility show.
int ShowNotice(HWND, const char *, const char *, UINT) {
  std::fprintf(stderr, "UPG_Timer: %s; %s\n", Form1 == nullptr ? "no form" : DescribeTimer(*Form1).c_str(),
               DescribePause().c_str());
  return IDOK;
}

namespace {

TEST(MainForm, PublishesTheTimerOfItsDescriptionWhileItsConstructorRuns) {
  EXPECT_EXIT(Application->CreateForm(Form1), testing::ExitedWithCode(0),
              "UPG_Timer: 'UPG_Timer' of the form, ticking as the countdown falls, enabled; the ticks end a pause\n");
}

} // namespace
