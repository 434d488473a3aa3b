#include "ShowNotice.h"

#include <cstring>

#include "application.h"

namespace {

// Where no box can be shown (no desktop, a service's invisible window
// station), the notice would leave no trace: it goes to standard error
// instead, as "caption: text" on a line of its own, where the process has
// such a handle: one whose output its starter redirected to a file or a
// pipe. One started from the desktop has none.
void WriteToStandardError(const char *text, const char *caption) {
  const HANDLE standardError = GetStdHandle(STD_ERROR_HANDLE);
  if (standardError == nullptr || standardError == INVALID_HANDLE_VALUE)
    return;
  for (const char *piece : {caption, ": ", text, "\n"}) {
    DWORD written = 0;
    WriteFile(standardError, piece, static_cast<DWORD>(std::strlen(piece)), &written, nullptr);
  }
}

} // namespace

// A box that could not be shown gives 0 or, as Wine's does, -1.
int ShowNotice(HWND owner, const char *text, const char *caption, UINT style) {
  Application->NormalizeTopMosts();
  const int pressed = MessageBoxA(owner, text, caption, style | MB_TASKMODAL);
  Application->RestoreTopMosts();
  if (pressed > 0)
    return pressed;
  WriteToStandardError(text, caption);
  return 0;
}
