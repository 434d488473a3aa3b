#pragma once

#include <windows.h>

// A file held through a handle opened with read access and without sharing
// its writing, from its checks to its install.

// Nobody has opened the held file for writing, nor cut it, since the handle
// was opened. On Windows the handle's sharing refuses every writer, so it is
// always so. On Linux the handle keeps a read lease, which any write open or
// truncation breaks; such a writer waits until the handle is closed. Where no
// lease could be had, nothing is known of writers, and the file counts as
// unchanged.
bool HeldFileUnchanged(HANDLE file);

// Gives the held file, which `from` named when it was opened and which the
// handle may delete, the name `to`, never replacing a file that bears it:
// TRUE once `to` names the held file. Whatever else another process has put
// at `from` meanwhile is never installed in its place.
BOOL RenameHeldFile(HANDLE file, const char *from, const char *to);
