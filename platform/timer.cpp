#include "timer.h"

#include <array>

#include "properties.h"
#include "system_timer.h"

namespace {

const std::array<TPublishedProperty<TTimer>, 5> TimerProperties{{
    {"Interval", [](TTimer &t, const TPropertyValue &v) { t.SetInterval(static_cast<unsigned>(v.AsInteger())); }},
    {"Enabled", [](TTimer &t, const TPropertyValue &v) { t.SetEnabled(v.AsBoolean()); }},
    {"OnTimer", [](TTimer &t, const TPropertyValue &v) { t.SetOnTimer(v.AsMethod()); }},
    {"Left", [](TTimer &t, const TPropertyValue &v) { t.Left = v.AsInteger(); }},
    {"Top", [](TTimer &t, const TPropertyValue &v) { t.Top = v.AsInteger(); }},
}};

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

void TTimer::UpdateTimer() {
  StopTimer();
  if (FInterval == 0 || !FEnabled || !FOnTimer)
    return;
  FSystemTimer = StartSystemTimer(FInterval, [this] { FOnTimer(this); });
}

void TTimer::StopTimer() {
  StopSystemTimer(FSystemTimer);
  FSystemTimer = nullptr;
}
