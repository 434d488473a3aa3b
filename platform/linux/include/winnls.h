#pragma once

#include "windef.h"

inline constexpr UINT CP_UTF8 = 65001;

// The ANSI code page: on Linux names are UTF-8.
inline UINT GetACP() { return CP_UTF8; }

// Whether `byte` begins a double-byte character. UTF-8 has no such lead
// bytes: none of the bytes of a multi-byte character is ASCII, so none can be
// taken for a separator.
inline BOOL IsDBCSLeadByteEx(UINT, BYTE) { return FALSE; }
