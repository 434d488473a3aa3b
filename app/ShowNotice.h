#pragma once

#include <windows.h>

// A task-modal message box that no always-on-top window of the application
// covers; returns the button pressed, or 0 when no box could be shown.
int ShowNotice(HWND owner, const char *text, const char *caption, UINT style);
