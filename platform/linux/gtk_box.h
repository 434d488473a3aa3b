#pragma once

#include <windows.h>

// A GTK message box of `style`'s icon with `text`, `caption` and the
// application's icon, shown until it is closed. False when GTK cannot be
// loaded or has no display to show it on. GTK may end the process that
// shows it, so only a process of the box's own calls it.
bool ShowGtkBox(const char *text, const char *caption, UINT style);
