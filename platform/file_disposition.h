#pragma once

#include <windows.h>

// SetFileInformationByHandle's class for a deletion with flags
// (FILE_DISPOSITION_INFO_EX, Windows 10 1709 and later). The mingw-w64
// headers hold its name back behind a test that no _WIN32_WINNT passes, so
// it is given here by its value, the same on every Windows.
inline constexpr auto FileDispositionInfoExClass = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
