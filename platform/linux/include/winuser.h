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

// The process's window station and what it is asked about it: whether its
// boxes can be seen. The stand-in's one station is visible, as every box
// finds for itself whether a display shows it.
using HWINSTA = HANDLE;
inline constexpr int UOI_FLAGS = 1;
inline constexpr DWORD WSF_VISIBLE = 0x1;
struct USEROBJECTFLAGS {
  BOOL fInherit;
  BOOL fReserved;
  DWORD dwFlags;
};
// The one station, an object that is never made or closed.
inline char ProcessWindowStation;
inline HWINSTA GetProcessWindowStation() { return &ProcessWindowStation; }
inline BOOL GetUserObjectInformationA(const void *Object, int Index, void *Information, DWORD Length,
                                      DWORD *LengthNeeded) {
  if (Object != &ProcessWindowStation || Index != UOI_FLAGS)
    return FALSE;
  if (LengthNeeded != nullptr)
    *LengthNeeded = sizeof(USEROBJECTFLAGS);
  if (Length < sizeof(USEROBJECTFLAGS))
    return FALSE;
  *static_cast<USEROBJECTFLAGS *>(Information) = {FALSE, FALSE, WSF_VISIBLE};
  return TRUE;
}

// The end of the session, as Windows asks the application window about it,
// and the request to close that window. No window message arrives on Linux.
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUERYENDSESSION = 0x0011;
inline constexpr UINT WM_ENDSESSION = 0x0016;

// On Linux the session ends by a signal: SIGTERM (a logoff, a shutdown),
// SIGHUP (the terminal closed) or SIGINT (Ctrl-C). From
// ShutdownBlockReasonCreate to ShutdownBlockReasonDestroy these wait (the
// window and the reason are not looked at); one that came meanwhile then
// takes effect as it would have at once: it ends the process, or stays
// ignored where it is ignored. A signal that was blocked before stays
// blocked. As on Windows, a second creation changes nothing more, and a
// destruction without one is no change.
BOOL ShutdownBlockReasonCreate(HWND Window, LPCWSTR Reason);
BOOL ShutdownBlockReasonDestroy(HWND Window);
