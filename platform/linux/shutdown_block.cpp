#include <windows.h>

#include <signal.h>

namespace {

constexpr int SessionEndSignals[] = {SIGTERM, SIGHUP, SIGINT};

// Those signals that ShutdownBlockReasonCreate blocked, and only those: one
// that was blocked before is left as it was.
sigset_t Held;
bool Holding = false;

// The signals of the session's end that `mask` does not hold.
sigset_t SessionEndSignalsNotIn(const sigset_t &mask) {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : SessionEndSignals)
    if (sigismember(&mask, signal) == 0)
      sigaddset(&signals, signal);
  return signals;
}

} // namespace

BOOL ShutdownBlockReasonCreate(HWND, LPCWSTR) {
  if (Holding)
    return TRUE;
  sigset_t none;
  sigemptyset(&none);
  const sigset_t all = SessionEndSignalsNotIn(none);
  sigset_t before;
  if (sigprocmask(SIG_BLOCK, &all, &before) != 0)
    return FALSE;
  Held = SessionEndSignalsNotIn(before);
  Holding = true;
  return TRUE;
}

BOOL ShutdownBlockReasonDestroy(HWND) {
  if (!Holding)
    return TRUE;
  Holding = false;
  return sigprocmask(SIG_UNBLOCK, &Held, nullptr) == 0 ? TRUE : FALSE;
}
