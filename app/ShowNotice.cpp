#include "ShowNotice.h"

#include "application.h"

int ShowNotice(HWND owner, const char *text, const char *caption, UINT style) {
  Application->NormalizeTopMosts();
  const int pressed = MessageBoxA(owner, text, caption, style | MB_TASKMODAL);
  Application->RestoreTopMosts();
  return pressed;
}
