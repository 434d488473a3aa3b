#include <windows.h>

#include "program_check.h"

#include <cstring>

namespace {

// Reads `size` bytes at `offset`, or fewer where the file ends first, into
// `bytes`: false where the read is refused.
bool ReadAt(HANDLE file, LONG offset, void *bytes, DWORD size, DWORD &read) {
  LARGE_INTEGER position;
  position.QuadPart = offset;
  return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && ReadFile(file, bytes, size, &read, nullptr);
}

constexpr LONG NewHeaderOffset = 0x3C;

} // namespace

// The DOS header's mark and the PE signature where it points. The file
// pointer is left where the reads end: nobody relies on it.
TProgramVerdict JudgeProgram(HANDLE file) {
  char dosMark[2] = {};
  LONG newHeader = 0;
  char signature[4] = {};
  DWORD read = 0;
  if (!ReadAt(file, 0, dosMark, sizeof dosMark, read))
    return TProgramVerdict::Unreadable;
  if (read != sizeof dosMark || std::memcmp(dosMark, "MZ", 2) != 0)
    return TProgramVerdict::NoProgram;
  if (!ReadAt(file, NewHeaderOffset, &newHeader, sizeof newHeader, read))
    return TProgramVerdict::Unreadable;
  if (read != sizeof newHeader || newHeader <= 0)
    return TProgramVerdict::NoProgram;
  if (!ReadAt(file, newHeader, signature, sizeof signature, read))
    return TProgramVerdict::Unreadable;
  return read == sizeof signature && std::memcmp(signature, "PE\0\0", 4) == 0 ? TProgramVerdict::Program
                                                                              : TProgramVerdict::NoProgram;
}
