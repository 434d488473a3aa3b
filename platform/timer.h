#pragma once

#include "components.h"

struct TSystemTimer;

// A timer whose ticks are messages of the GUI thread: they reach OnTimer only
// while that thread handles its messages, and ticks that fall due meanwhile
// wait as one. It runs while it is enabled, has an interval and has a handler.
class TTimer : public TComponent {
public:
  explicit TTimer(TComponent *Owner) : TComponent(Owner) {}
  ~TTimer() override;

  unsigned Interval() const { return FInterval; }
  void SetInterval(unsigned milliseconds);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool enabled);
  void SetOnTimer(TNotifyEvent handler);

  void SetProperty(std::string_view name, const TPropertyValue &value) override;

  // Where the form designer placed it; no effect at run time.
  long long Left = 0;
  long long Top = 0;

private:
  void UpdateTimer();
  void StopTimer();

  unsigned FInterval = 1000;
  bool FEnabled = true;
  TNotifyEvent FOnTimer;
  TSystemTimer *FSystemTimer = nullptr;
};
