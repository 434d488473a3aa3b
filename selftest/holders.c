// Holders: copies of the self-test that hold a file of a scenario open, as a
// virus scanner, an indexer, a backup tool or Explorer's icon reader may, in
// a process of their own as those are.
//
//   --hold FILE MODE MILLISECONDS EVENT
//
// opens FILE as MODE says, signals the named EVENT, holds the file for
// MILLISECONDS and ends. The mode "fresh" signals first, then waits for FILE
// to go and to come back, as the new version comes under the application's
// name, and holds it sharing nothing from that moment, as a scanner holds
// a program just written, before the utility can start it.

#include "selftest.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
  const char *Mode;
  DWORD Access;
  DWORD Sharing;
  BOOL Fresh;
} THoldMode;

enum { MOST_WAIT_MILLISECONDS = 60000 };

static const THoldMode HoldModes[] = {
    {"none", GENERIC_READ, 0, FALSE},
    {"read", GENERIC_READ, FILE_SHARE_READ, FALSE},
    {"read+write", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, FALSE},
    {"read+delete", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, FALSE},
    {"delete", GENERIC_READ, FILE_SHARE_DELETE, FALSE},
    // Outside the sharing checks: only attributes are read through it.
    {"attributes", FILE_READ_ATTRIBUTES, 0, FALSE},
    // A remover of its own, sharing everything.
    {"delete-access", DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FALSE},
    {"fresh", GENERIC_READ, 0, TRUE},
};

static HANDLE OpenHeld(const char *path, const THoldMode *mode) {
  return CreateFileA(path, mode->Access, mode->Sharing, NULL, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, NULL);
}

// Busy, for the moment matters: the file's name gone, then back and open.
static HANDLE OpenOnceReplaced(const char *path, const THoldMode *mode) {
  const ULONGLONG started = GetTickCount64();
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  while (Exists(path))
    if (GetTickCount64() - started > MOST_WAIT_MILLISECONDS)
      return INVALID_HANDLE_VALUE;
  HANDLE file = INVALID_HANDLE_VALUE;
  while (file == INVALID_HANDLE_VALUE && GetTickCount64() - started <= MOST_WAIT_MILLISECONDS)
    file = OpenHeld(path, mode);
  return file;
}

static BOOL Signal(const char *event) {
  const HANDLE held = OpenEventA(EVENT_MODIFY_STATE, FALSE, event);
  return held != NULL && SetEvent(held);
}

int HoldFile(int argc, char **argv) {
  if (argc != 6)
    return 2;
  const THoldMode *mode = NULL;
  for (size_t at = 0; at < sizeof HoldModes / sizeof HoldModes[0]; ++at)
    if (strcmp(HoldModes[at].Mode, argv[3]) == 0)
      mode = &HoldModes[at];
  if (mode == NULL)
    return 2;
  HANDLE file = mode->Fresh ? INVALID_HANDLE_VALUE : OpenHeld(argv[2], mode);
  if (!mode->Fresh && file == INVALID_HANDLE_VALUE)
    return 3;
  if (!Signal(argv[5]))
    return 4;
  if (mode->Fresh)
    file = OpenOnceReplaced(argv[2], mode);
  if (file == INVALID_HANDLE_VALUE)
    return 3;
  Sleep((DWORD)strtoul(argv[4], NULL, 10));
  CloseHandle(file);
  return 0;
}

BOOL StartHolder(const TKit *kit, const char *file, const char *mode, DWORD milliseconds, THolder *holder) {
  static LONG holders;
  char event[64], command[3 * PATH_CHARS];
  snprintf(event, sizeof event, "VarnicaSelftestHeld-%lu-%ld", GetCurrentProcessId(), InterlockedIncrement(&holders));
  const HANDLE held = CreateEventA(NULL, TRUE, FALSE, event);
  snprintf(command, sizeof command, "\"%s\" --hold \"%s\" %s %lu %s", kit->SelfPath, file, mode, milliseconds, event);
  STARTUPINFOA startup = {.cb = sizeof startup};
  holder->Started = held != NULL && CreateProcessA(kit->SelfPath, command, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL,
                                                   NULL, &startup, &holder->Process);
  if (holder->Started) {
    const HANDLE either[] = {held, holder->Process.hProcess};
    holder->Started = WaitForMultipleObjects(2, either, FALSE, 60000) == WAIT_OBJECT_0;
    if (!holder->Started)
      EndHolder(holder);
  }
  if (held != NULL)
    CloseHandle(held);
  return holder->Started;
}

// Ends the holder, if it still holds; its exit status, 0 when it held as
// told.
DWORD EndHolder(THolder *holder) {
  DWORD status = 1;
  if (WaitForSingleObject(holder->Process.hProcess, 0) == WAIT_TIMEOUT) {
    TerminateProcess(holder->Process.hProcess, 0);
    WaitForSingleObject(holder->Process.hProcess, INFINITE);
  }
  GetExitCodeProcess(holder->Process.hProcess, &status);
  CloseHandle(holder->Process.hProcess);
  CloseHandle(holder->Process.hThread);
  holder->Started = FALSE;
  return status;
}
