#include "unseen_box.h"

#include <windows.h>

#include <cstring>
#include <initializer_list>

bool BoxCanBeSeen() {
  const HWINSTA station = GetProcessWindowStation();
  USEROBJECTFLAGS flags{};
  if (station == nullptr || !GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, nullptr))
    return true;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

void WriteBoxToStandardError(const char *text, const char *caption) {
  const HANDLE standardError = GetStdHandle(STD_ERROR_HANDLE);
  if (standardError == nullptr || standardError == INVALID_HANDLE_VALUE)
    return;
  for (const char *piece : {caption, ": ", text, "\r\n"}) {
    DWORD written = 0;
    WriteFile(standardError, piece, static_cast<DWORD>(std::strlen(piece)), &written, nullptr);
  }
}
