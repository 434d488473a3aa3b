// The utility run in a scenario's folder, as the application starts it: by
// its full path, with nothing inherited. Its notice box is read as a user
// sees it and answered with OK, so that no run waits for a person.

#include "selftest.h"

#include <stdio.h>
#include <string.h>

enum { MOST_RUN_MILLISECONDS = 120000, LOOK_MILLISECONDS = 5 };

BOOL StartUtility(const TFolder *folder, PROCESS_INFORMATION *utility) {
  char command[PATH_CHARS + 2];
  snprintf(command, sizeof command, "\"%s\"", folder->Utility);
  STARTUPINFOA startup = {.cb = sizeof startup};
  return CreateProcessA(folder->Utility, command, NULL, NULL, FALSE, 0, NULL, folder->Root, &startup, utility);
}

typedef struct {
  DWORD Process;
  HWND *Windows;
  int Most;
  int Count;
} TWindowSearch;

static BOOL CALLBACK CollectWindow(HWND window, LPARAM context) {
  TWindowSearch *search = (TWindowSearch *)context;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == search->Process && search->Count < search->Most)
    search->Windows[search->Count++] = window;
  return TRUE;
}

int CountUtilityWindows(DWORD process, HWND *windows, int most) {
  TWindowSearch search = {process, windows, most, 0};
  EnumWindows(CollectWindow, (LPARAM)&search);
  return search.Count;
}

static BOOL CALLBACK ReadBoxText(HWND control, LPARAM context) {
  char className[64];
  GetClassNameA(control, className, sizeof className);
  if (_stricmp(className, "Static") != 0 || (GetWindowLongA(control, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
    return TRUE;
  char *text = (char *)context;
  GetWindowTextA(control, text, TEXT_CHARS);
  return text[0] == '\0';
}

// The utility's open message box, or NULL.
static HWND FindBox(DWORD process) {
  HWND windows[64];
  const int count = CountUtilityWindows(process, windows, 64);
  for (int at = 0; at < count; ++at) {
    char className[64];
    GetClassNameA(windows[at], className, sizeof className);
    if (strcmp(className, "#32770") == 0 && IsWindowVisible(windows[at]))
      return windows[at];
  }
  return NULL;
}

void AwaitUtility(const PROCESS_INFORMATION *utility, TRun *run, TWatch watch, void *context) {
  const ULONGLONG started = GetTickCount64();
  memset(run, 0, sizeof *run);
  for (;;) {
    const DWORD elapsed = (DWORD)(GetTickCount64() - started);
    if (WaitForSingleObject(utility->hProcess, LOOK_MILLISECONDS) == WAIT_OBJECT_0) {
      run->Ended = TRUE;
      run->EndedAfter = elapsed;
      GetExitCodeProcess(utility->hProcess, &run->Status);
      break;
    }
    if (elapsed > MOST_RUN_MILLISECONDS) {
      TerminateProcess(utility->hProcess, 1);
      WaitForSingleObject(utility->hProcess, INFINITE);
      break;
    }
    if (watch != NULL && !watch(context, utility))
      watch = NULL;
    const HWND box = FindBox(utility->dwProcessId);
    if (box != NULL && run->Notice[0] == '\0') {
      EnumChildWindows(box, ReadBoxText, (LPARAM)run->Notice);
      run->BoxAfter = elapsed;
    }
    if (box != NULL)
      PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  }
  CloseHandle(utility->hProcess);
  CloseHandle(utility->hThread);
}
