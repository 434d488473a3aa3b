#include "ShowNotice.h"

#include <cstring>

#include "application.h"

namespace {

// Where no box can be shown (no desktop, a service's invisible window
// station), the notice would leave no trace: it goes to standard error
// instead, as "caption: text" on a line of its own, ended as Windows ends
// lines, where the process has such a handle: one whose output its starter
// redirected to a file or a pipe. One started from the desktop has none.
void WriteToStandardError(const char *text, const char *caption) {
  const HANDLE standardError = GetStdHandle(STD_ERROR_HANDLE);
  if (standardError == nullptr || standardError == INVALID_HANDLE_VALUE)
    return;
  for (const char *piece : {caption, ": ", text, "\r\n"}) {
    DWORD written = 0;
    WriteFile(standardError, piece, static_cast<DWORD>(std::strlen(piece)), &written, nullptr);
  }
}

// Windows shows a box on a window station that nobody sees (a service's)
// all the same, and waits for ever for a click that never comes. A station
// that cannot be asked is taken for a visible one: the box is tried.
bool BoxCanBeSeen() {
  const HWINSTA station = GetProcessWindowStation();
  USEROBJECTFLAGS flags{};
  if (station == nullptr || !GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, nullptr))
    return true;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

} // namespace

// A box that could not be shown gives 0 or, as Wine's does, -1.
int ShowNotice(HWND owner, const char *text, const char *caption, UINT style) {
  Application->NormalizeTopMosts();
  const int pressed = BoxCanBeSeen() ? MessageBoxA(owner, text, caption, style | MB_TASKMODAL) : 0;
  Application->RestoreTopMosts();
  if (pressed > 0)
    return pressed;
  WriteToStandardError(text, caption);
  return 0;
}
