#include <windows.h>

#include "files.h"

namespace Rtl {

int rename(const char *from, const char *to) { return MoveFileA(from, to) ? 0 : -1; }

} // namespace Rtl
