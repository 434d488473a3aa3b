#include "ShowNotice.h"

#include "application.h"
#include "unseen_box.h"

// A box that could not be shown gives 0 or, as Wine's does, -1.
int ShowNotice(HWND owner, const char *text, const char *caption, UINT style) {
  Application->NormalizeTopMosts();
  const int pressed = BoxCanBeSeen() ? MessageBoxA(owner, text, caption, style | MB_TASKMODAL) : 0;
  Application->RestoreTopMosts();
  if (pressed > 0)
    return pressed;
  WriteBoxToStandardError(text, caption);
  return 0;
}
