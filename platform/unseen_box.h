#pragma once

// Windows shows a box on a window station that nobody sees (a service's)
// all the same, and waits for ever for a click that never comes. A station
// that cannot be asked is taken for a visible one: the box is tried.
bool BoxCanBeSeen();

// Where no box can be shown (no desktop, a service's invisible window
// station), a box would leave no trace: its text goes to standard error
// instead, as "caption: text" on a line of its own, ended as Windows ends
// lines, where the process has such a handle: one whose output its starter
// redirected to a file or a pipe. One started from the desktop has none.
void WriteBoxToStandardError(const char *text, const char *caption);
