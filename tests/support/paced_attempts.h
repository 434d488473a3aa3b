#pragma once

// How a traced run paced its attempts, judged by the ticks of its own timer
// as the trace shows them rather than by fixed times: on a loaded machine a
// pause may last well past its third tick, but it is never more or fewer
// ticks, and the timer's rhythm is the system's, whatever the load.

#include <optional>
#include <vector>

#include "upgrade_folder.h"

// One read of the run's timer that found it expired: a tick handled, with
// the expirations it stood for (more than one where ticks fell due while
// nobody pumped).
struct THandledTick {
  double Time = 0;
  unsigned Expirations = 0;
};

std::vector<THandledTick> HandledTicks(const TTracedRun &run);

// The timer's period as the run saw it: the time from its first handled
// tick to its last over the expirations counted after the first.
double MeasuredTickPeriod(const std::vector<THandledTick> &ticks);

// Each pause, from one time of `attempts` to the next, and from the last to
// `end` where one is given, holds three handled ticks and lasts more than
// one period; the timer ticks every 100 ms, which a run long enough to tell
// its period must show.
void ExpectPacedByTheTimer(const TTracedRun &run, const std::vector<double> &attempts,
                           std::optional<double> end = std::nullopt);
