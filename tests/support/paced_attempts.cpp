#include "paced_attempts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "pace.h"

namespace {

constexpr double TickSeconds = TickMilliseconds / 1000.0;
// A tick is read some time after it fell due, later on a loaded machine; over
// this many expirations that lateness moves the measured period by a few
// milliseconds at most, over three of them by a third of it.
constexpr unsigned ExpirationsThatTellThePeriod = 10;

// The value of the first byte of a buffer as strace writes it: a character,
// an octal escape or one of C's letter escapes.
unsigned FirstByte(const std::string &text) {
  if (text.empty())
    return 0;
  if (text[0] != '\\' || text.size() < 2)
    return static_cast<unsigned char>(text[0]);
  if (text[1] >= '0' && text[1] <= '7') {
    unsigned value = 0;
    for (std::size_t i = 1; i < text.size() && i < 4 && text[i] >= '0' && text[i] <= '7'; ++i)
      value = value * 8 + static_cast<unsigned>(text[i] - '0');
    return value;
  }
  const std::string letters = "tnvfr";
  const std::size_t letter = letters.find(text[1]);
  return letter == std::string::npos ? static_cast<unsigned char>(text[1]) : 9 + static_cast<unsigned>(letter);
}

// The expirations that the handled ticks after the first stood for.
unsigned ExpirationsAfterTheFirst(const std::vector<THandledTick> &ticks) {
  unsigned expirations = 0;
  for (std::size_t i = 1; i < ticks.size(); ++i)
    expirations += ticks[i].Expirations;
  return expirations;
}

} // namespace

std::vector<THandledTick> HandledTicks(const TTracedRun &run) {
  std::vector<THandledTick> ticks;
  for (const TTracedCall &call : run.Calls) {
    const std::size_t buffer = call.Line.find("[timerfd]>, \"");
    if (call.Name == "read" && buffer != std::string::npos && call.Line.ends_with("= 8"))
      ticks.push_back({call.Time, FirstByte(call.Line.substr(buffer + 13))});
  }
  return ticks;
}

double MeasuredTickPeriod(const std::vector<THandledTick> &ticks) {
  const unsigned expirations = ExpirationsAfterTheFirst(ticks);
  return expirations == 0 ? 0 : (ticks.back().Time - ticks.front().Time) / expirations;
}

void ExpectPacedByTheTimer(const TTracedRun &run, const std::vector<double> &attempts, std::optional<double> end) {
  const std::vector<THandledTick> ticks = HandledTicks(run);
  const bool periodTold = ExpirationsAfterTheFirst(ticks) >= ExpirationsThatTellThePeriod;
  const double period = periodTold ? MeasuredTickPeriod(ticks) : TickSeconds;
  if (periodTold) {
    EXPECT_NEAR(period, TickSeconds, TickSeconds / 5) << "the timer's period, over " << ticks.size() << " ticks";
  }
  std::vector<double> bounds = attempts;
  if (end)
    bounds.push_back(*end);
  for (std::size_t i = 1; i < bounds.size(); ++i) {
    SCOPED_TRACE("pause " + std::to_string(i));
    const auto handled = std::count_if(ticks.begin(), ticks.end(), [&](const THandledTick &tick) {
      return tick.Time > bounds[i - 1] && tick.Time < bounds[i];
    });
    EXPECT_EQ(handled, static_cast<std::ptrdiff_t>(TicksPerPause));
    EXPECT_GT(bounds[i] - bounds[i - 1], period * 0.8);
  }
}
