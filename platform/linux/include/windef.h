#pragma once

// The Windows types and constants that the utility's own code is written
// against.
#include <cstdint>

using BOOL = int;
using BYTE = unsigned char;
using UINT = unsigned int;
using DWORD = std::uint32_t;
using HANDLE = void *;
using LPSTR = char *;
using HWND = struct HWND__ *;
using HINSTANCE = struct HINSTANCE__ *;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LPCWSTR = const wchar_t *;

inline constexpr BOOL FALSE = 0;
inline constexpr BOOL TRUE = 1;
inline constexpr int SW_SHOWDEFAULT = 10;

// Linux has one calling convention.
#define WINAPI
// The stand-in's handles are objects of its own, so none lies at null.
inline constexpr HANDLE INVALID_HANDLE_VALUE = nullptr;
