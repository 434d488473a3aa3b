#include <windows.h>

#include "running_timers.h"

// Each running timer has a message-only window of the layer's timer class.
std::size_t RunningTimers() {
  std::size_t count = 0;
  for (HWND window = FindWindowExA(HWND_MESSAGE, nullptr, "VarnicaTimerWindow", nullptr); window != nullptr;
       window = FindWindowExA(HWND_MESSAGE, window, "VarnicaTimerWindow", nullptr))
    ++count;
  return count;
}
