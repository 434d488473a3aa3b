#pragma once

#include <functional>

// A system timer whose ticks are messages of the GUI thread: `tick` runs only
// while that thread handles its messages, and ticks that fall due meanwhile
// wait as one. Each target makes it of what its system offers.
struct TSystemTimer;

// Raises EOutOfResources "Not enough timers available" when the system has
// no timer to give.
TSystemTimer *StartSystemTimer(unsigned milliseconds, std::function<void()> tick);
void StopSystemTimer(TSystemTimer *timer);
