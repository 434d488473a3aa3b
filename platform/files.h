#pragma once

#include <string>

#include "windows_types.h"

// A file is there at `FileName`, directly or through a link. A directory, a
// FIFO, a device or a link that leads nowhere is no file: the old version
// must never give way to something that cannot be started.
bool FileExists(const std::string &FileName);

// Removes the file. Fails for a missing path, for a directory, and, as on
// Windows, for a file that a running process executes.
BOOL DeleteFileA(const char *path);

// Renames `from` to `to` in one step, and never replaces an existing entry:
// on failure both names are as they were.
BOOL MoveFileA(const char *from, const char *to);

namespace Rtl {

// The runtime library's rename, which is MoveFileA: 0 on success, -1 on failure.
int rename(const char *from, const char *to);

} // namespace Rtl
