#pragma once

#include <cstdint>

// The pace of every paced attempt, set here alone: the upgrade's steps and
// the folder lock's wait keep it, and the tests and the benchmark read it.
// A step is given up after this many failed attempts, each followed by a
// pause.
inline constexpr int AttemptsPerOperation = 20;
// What one tick of the main form's timer lowers the countdown by. The timer's
// interval is its form description's, which must agree.
inline constexpr std::uint32_t TickMilliseconds = 100;
// Counted in whole ticks: a pause of any other length would last as long as
// the next whole number of ticks.
inline constexpr std::uint32_t TicksPerPause = 3;
inline constexpr std::uint32_t PauseMilliseconds = TicksPerPause * TickMilliseconds;
// A Windows run that finds the folder's lock taken looks again after as
// long; a Linux one sleeps until the lock is let go.
inline constexpr std::uint32_t LockRetryMilliseconds = PauseMilliseconds;
