#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include "exceptions.h"
#include "message_queue.h"
#include "system_timer.h"

// A monotonic timerfd keeps the rhythm taken at its start and counts missed
// expirations instead of queueing them, which is exactly a tick message.
struct TSystemTimer {
  int Descriptor;
  std::function<void()> Tick;
};

namespace {

timespec Milliseconds(unsigned milliseconds) {
  return {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
}

void DeliverTick(TSystemTimer &timer) {
  std::uint64_t expirations = 0;
  if (read(timer.Descriptor, &expirations, sizeof expirations) == sizeof expirations)
    timer.Tick();
}

} // namespace

TSystemTimer *StartSystemTimer(unsigned milliseconds, std::function<void()> tick) {
  auto timer = std::make_unique<TSystemTimer>(TSystemTimer{-1, std::move(tick)});
  timer->Descriptor = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  const itimerspec period{Milliseconds(milliseconds), Milliseconds(milliseconds)};
  if (timer->Descriptor < 0 || timerfd_settime(timer->Descriptor, 0, &period, nullptr) != 0) {
    StopSystemTimer(timer.release());
    throw EOutOfResources("Not enough timers available");
  }
  TSystemTimer *started = timer.get();
  RegisterMessageSource(started->Descriptor, [started] { DeliverTick(*started); });
  return timer.release();
}

void StopSystemTimer(TSystemTimer *timer) {
  if (timer == nullptr)
    return;
  if (timer->Descriptor >= 0) {
    UnregisterMessageSource(timer->Descriptor);
    close(timer->Descriptor);
  }
  delete timer;
}
