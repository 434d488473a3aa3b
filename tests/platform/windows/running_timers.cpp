#include <windows.h>

#include "running_timers.h"

namespace {

bool IsThisProcesss(HWND window) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  return process == GetCurrentProcessId();
}

} // namespace

// Each running timer has a message-only window of the layer's timer class;
// other programs of the layer, in the same session, have theirs.
std::size_t RunningTimers() {
  std::size_t count = 0;
  for (HWND window = FindWindowExA(HWND_MESSAGE, nullptr, "VarnicaTimerWindow", nullptr); window != nullptr;
       window = FindWindowExA(HWND_MESSAGE, window, "VarnicaTimerWindow", nullptr))
    count += IsThisProcesss(window) ? 1 : 0;
  return count;
}
