#include <windows.h>

#include <memory>

#include "exceptions.h"
#include "message_sources.h"
#include "system_timer.h"

// A Windows timer on a hidden window of its own: its ticks are WM_TIMER
// messages of the thread, which Windows makes only while the thread looks for
// messages and never more than one waiting.
struct TSystemTimer {
  HWND Window;
  std::function<void()> Tick;
};

namespace {

const char TimerWindowClass[] = "VarnicaTimerWindow";
constexpr UINT_PTR TimerIdentifier = 1;

LRESULT CALLBACK TimerWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_TIMER)
    return DefWindowProcA(window, message, wParam, lParam);
  if (auto *timer = reinterpret_cast<TSystemTimer *>(GetWindowLongPtrA(window, GWLP_USERDATA)))
    timer->Tick();
  return 0;
}

bool TimerWindowClassRegistered() {
  static const bool registered = [] {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = TimerWindowProcedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = TimerWindowClass;
    return RegisterClassA(&windowClass) != 0;
  }();
  return registered;
}

// A message-only window: it is never shown, and no box disables it.
HWND CreateTimerWindow(TSystemTimer &timer) {
  if (!TimerWindowClassRegistered())
    return nullptr;
  const HWND window = CreateWindowExA(0, TimerWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      GetModuleHandleA(nullptr), nullptr);
  if (window != nullptr)
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&timer));
  return window;
}

} // namespace

TSystemTimer *StartSystemTimer(unsigned milliseconds, std::function<void()> tick) {
  auto timer = std::make_unique<TSystemTimer>(TSystemTimer{nullptr, std::move(tick)});
  timer->Window = CreateTimerWindow(*timer);
  if (timer->Window != nullptr && SetTimer(timer->Window, TimerIdentifier, milliseconds, nullptr) != 0) {
    AddMessageSource();
    return timer.release();
  }
  if (timer->Window != nullptr)
    DestroyWindow(timer->Window);
  throw EOutOfResources("Not enough timers available");
}

void StopSystemTimer(TSystemTimer *timer) {
  if (timer == nullptr)
    return;
  KillTimer(timer->Window, TimerIdentifier);
  DestroyWindow(timer->Window);
  RemoveMessageSource();
  delete timer;
}
