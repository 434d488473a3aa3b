#pragma once

#include "windef.h"

inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr UINT MB_ICONMASK = 0xF0;
inline constexpr UINT MB_TASKMODAL = 0x2000;
inline constexpr int IDOK = 1;

// A desktop message box with one OK button: the caption is its title, the
// icon follows `style`, the text is shown as it stands. Returns IDOK once it
// is closed, however it was closed; 0 where no box can be shown (no GTK, no
// display).
int MessageBoxA(HWND owner, const char *text, const char *caption, UINT style) noexcept;
