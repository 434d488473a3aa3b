#include "timer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <array>
#include <cstdint>

#include "exceptions.h"
#include "messages.h"
#include "properties.h"

namespace {

const std::array<TPublishedProperty<TTimer>, 5> TimerProperties{{
    {"Interval", [](TTimer &t, const TPropertyValue &v) { t.SetInterval(static_cast<unsigned>(v.AsInteger())); }},
    {"Enabled", [](TTimer &t, const TPropertyValue &v) { t.SetEnabled(v.AsBoolean()); }},
    {"OnTimer", [](TTimer &t, const TPropertyValue &v) { t.SetOnTimer(v.AsMethod()); }},
    {"Left", [](TTimer &t, const TPropertyValue &v) { t.Left = v.AsInteger(); }},
    {"Top", [](TTimer &t, const TPropertyValue &v) { t.Top = v.AsInteger(); }},
}};

timespec Milliseconds(unsigned milliseconds) {
  return {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
}

} // namespace

TTimer::~TTimer() { StopTimer(); }

void TTimer::SetInterval(unsigned milliseconds) {
  FInterval = milliseconds;
  UpdateTimer();
}

void TTimer::SetEnabled(bool enabled) {
  FEnabled = enabled;
  UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent handler) {
  FOnTimer = std::move(handler);
  UpdateTimer();
}

void TTimer::SetProperty(std::string_view name, const TPropertyValue &value) {
  SetPublishedProperty<TTimer>(*this, TimerProperties, name, value);
}

// A monotonic timerfd keeps the rhythm taken at its start and counts missed
// expirations instead of queueing them, which is exactly a tick message.
void TTimer::UpdateTimer() {
  StopTimer();
  if (FInterval == 0 || !FEnabled || !FOnTimer)
    return;
  FDescriptor = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  const itimerspec period{Milliseconds(FInterval), Milliseconds(FInterval)};
  if (FDescriptor < 0 || timerfd_settime(FDescriptor, 0, &period, nullptr) != 0) {
    StopTimer();
    throw EOutOfResources("Not enough timers available");
  }
  RegisterMessageSource(FDescriptor, [this] { Tick(); });
}

void TTimer::StopTimer() {
  if (FDescriptor < 0)
    return;
  UnregisterMessageSource(FDescriptor);
  close(FDescriptor);
  FDescriptor = -1;
}

void TTimer::Tick() {
  std::uint64_t expirations = 0;
  if (read(FDescriptor, &expirations, sizeof expirations) == sizeof expirations)
    FOnTimer(this);
}
