#include "application.h"

#include <cstddef>
#include <vector>

#include "exceptions.h"

namespace {

const char ApplicationWindowClass[] = "TApplication";

// The hooks first, then the system's handling. The messages sent while the
// window is made come before the application object is there.
LRESULT CALLBACK ApplicationWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  TMessage hooked{message, wParam, lParam, 0};
  if (Application != nullptr && Application->HookedMessage(hooked))
    return hooked.Result;
  return DefWindowProcA(window, message, wParam, lParam);
}

// The hidden application window. It is made before WinMain runs, of Win32
// calls alone, so that no memory shortage strikes before WinMain's guard.
// Where it cannot be had the application has no window, and its boxes then
// belong to none.
HWND CreateApplicationWindow() {
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = ApplicationWindowProcedure;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = ApplicationWindowClass;
  if (RegisterClassA(&windowClass) == 0)
    return nullptr;
  return CreateWindowExA(0, ApplicationWindowClass, "", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, 0, 0,
                         nullptr, nullptr, instance, nullptr);
}

} // namespace

TApplication::TApplication() : TComponent(nullptr) { Handle = CreateApplicationWindow(); }

// The window's text comes first: it needs no memory of ours, so the error
// box for memory that ran out while the title was set still bears it.
void TApplication::SetTitle(const char *title) {
  if (Handle != nullptr)
    SetWindowTextA(Handle, title);
  FTitle = title;
}

std::string TApplication::ExeName() const {
  std::vector<char> path(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0)
      throw Exception("Cannot find the path of the running program");
    // A path that does not fit fills the whole buffer.
    if (length < path.size())
      return std::string(path.data(), length);
    path.resize(path.size() * 2);
  }
}
