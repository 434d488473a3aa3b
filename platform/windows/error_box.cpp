#include "application.h"
#include "unseen_box.h"

namespace {

// Marks the windows that the box disables, so that exactly those are enabled
// again afterwards. The mark is a window property rather than a list of
// ours: nothing is allocated, so the box shows whatever runs short.
const char DisabledForBox[] = "VarnicaDisabledForBox";

BOOL CALLBACK DisableWindow(HWND window, LPARAM owner) {
  if (window != reinterpret_cast<HWND>(owner) && IsWindowEnabled(window) &&
      SetPropA(window, DisabledForBox, reinterpret_cast<HANDLE>(1)))
    EnableWindow(window, FALSE);
  return TRUE;
}

BOOL CALLBACK EnableWindowAgain(HWND window, LPARAM) {
  if (RemovePropA(window, DisabledForBox) != nullptr)
    EnableWindow(window, TRUE);
  return TRUE;
}

} // namespace

// The box disables its owner itself; every other window of the thread is
// disabled here, and the window that was active gets its focus back. Where
// it cannot be seen or shown, its text goes where the notice's does, and
// the run ends.
void TApplication::ShowErrorBox(const char *text) noexcept {
  // The caption is the application window's text, read without allocating.
  char caption[256] = "";
  if (Handle == nullptr || GetWindowTextA(Handle, caption, sizeof caption) == 0)
    FTitle.copy(caption, sizeof caption - 1);
  if (!BoxCanBeSeen()) {
    WriteBoxToStandardError(text, caption);
    return;
  }
  const HWND active = GetActiveWindow();
  const HWND focus = GetFocus();
  const DWORD thread = GetCurrentThreadId();
  EnumThreadWindows(thread, DisableWindow, reinterpret_cast<LPARAM>(Handle));
  const int pressed = MessageBoxA(Handle, text, caption, MB_ICONERROR | MB_OK);
  EnumThreadWindows(thread, EnableWindowAgain, 0);
  if (active != nullptr)
    SetActiveWindow(active);
  if (focus != nullptr)
    SetFocus(focus);
  if (pressed <= 0)
    WriteBoxToStandardError(text, caption);
}
