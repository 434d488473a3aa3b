#pragma once

#include <windows.h>

// A GTK message box of `style`'s icon with `text`, `caption` and the
// application's icon, shown until it is closed. False when GTK cannot be
// loaded or has no display to show it on. GTK may end the process that
// shows it, so only a process of the box's own calls it.
bool ShowGtkBox(const char *text, const char *caption, UINT style);

// Whether GTK, started in this environment, could find a display: false only
// where it could not, so that neither GTK nor a process for it is needed to
// learn that no box can be shown.
bool GtkMayFindADisplay();
