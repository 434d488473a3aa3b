#pragma once

#include <string>

// A file is there at `FileName`, directly or through a link. A directory, a
// FIFO, a device or a link that leads nowhere is no file: the old version
// must never give way to something that cannot be started.
bool FileExists(const std::string &FileName);

namespace Rtl {

// The runtime library's rename, which is MoveFileA: 0 on success, -1 on
// failure. It never replaces an existing file.
int rename(const char *from, const char *to);

} // namespace Rtl
