#pragma once

#include <string_view>
#include <vector>

#include "forms.h"
#include "timer.h"

// The members that a probe form publishes. They live in a base of their own,
// built before the form reads its description, so that nothing the reader
// binds is overwritten when the form's own members are initialised.
struct TProbeMembers {
  TTimer *Timer = nullptr;
  TForm *Misfit = nullptr; // a field whose class fits no component
  std::vector<TObject *> TickSenders;
};

// A form built from the description linked in under `className` in capitals.
// It publishes its timer both as "Timer" and under the names of the
// utility's own form, so that it reads the real "TFORM1" too.
class TProbeForm : public TProbeMembers, public TForm {
public:
  TProbeForm(TComponent *Owner, std::string_view className)
      : TForm(Owner, className,
              {PublishedField("Timer", Timer), PublishedField("UPG_Timer", Timer), PublishedField("Misfit", Misfit),
               PublishedMethod("TimerTick", [this](TObject *Sender) { TickSenders.push_back(Sender); }),
               PublishedMethod("UPG_TimerTimer", [this](TObject *Sender) { TickSenders.push_back(Sender); })}) {}
};
