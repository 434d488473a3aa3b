#pragma once

#include "windef.h"

// The program's own entry, which the runtime's start-up calls as Windows
// does: the module, no previous instance, the command line after the
// program's name, and the show state.
int WINAPI WinMain(HINSTANCE Instance, HINSTANCE PreviousInstance, LPSTR CommandLine, int ShowCommand);

// Standard error, descriptor 2, the only standard handle here; for the others
// INVALID_HANDLE_VALUE.
inline constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);
HANDLE GetStdHandle(DWORD StdHandle);
