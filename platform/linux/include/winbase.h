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

// What kind of program the file at `ApplicationName` is, following a link as
// Windows does. Linux starts by itself an ELF file, SCS_32BIT_BINARY or
// SCS_64BIT_BINARY by its class, and a script whose first line names its
// interpreter (`#!`), here a program of the machine's own width. Anything
// else (an empty file, text, an ELF header cut short, a folder, a FIFO)
// fails with ERROR_BAD_EXE_FORMAT. It never waits: a file on which someone
// holds a write lease is refused as one shared too little
// (ERROR_SHARING_VIOLATION), as CreateFileA refuses it; a missing file gives
// ERROR_FILE_NOT_FOUND, any other that cannot be opened ERROR_ACCESS_DENIED.
inline constexpr DWORD SCS_32BIT_BINARY = 0;
inline constexpr DWORD SCS_64BIT_BINARY = 6;
BOOL GetBinaryTypeA(const char *ApplicationName, DWORD *BinaryType);
