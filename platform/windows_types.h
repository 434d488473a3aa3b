#pragma once

// The few Windows names that the utility's own code is written against.
using BOOL = int;
using UINT = unsigned int;
using LPSTR = char *;
using HWND = struct HWND__ *;
using HINSTANCE = struct HINSTANCE__ *;

inline constexpr BOOL FALSE = 0;
inline constexpr BOOL TRUE = 1;
inline constexpr int SW_SHOWDEFAULT = 10;
