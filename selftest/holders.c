// Holders: copies of the self-test that hold a file of a scenario open, as a
// virus scanner, an indexer, a backup tool or Explorer's icon reader may, in
// a process of their own as those are.
//
//   --hold FILE MODE MILLISECONDS EVENT
//
// opens FILE as MODE says, signals the named EVENT, holds the file for
// MILLISECONDS and ends.

#include "selftest.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
  const char *Mode;
  DWORD Access;
  DWORD Sharing;
} THoldMode;

static const THoldMode HoldModes[] = {
    {"none", GENERIC_READ, 0},
    {"read", GENERIC_READ, FILE_SHARE_READ},
    {"read+write", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE},
    {"read+delete", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE},
    {"delete", GENERIC_READ, FILE_SHARE_DELETE},
    // Outside the sharing checks: only attributes are read through it.
    {"attributes", FILE_READ_ATTRIBUTES, 0},
    // A remover of its own, sharing everything.
    {"delete-access", DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
};

int HoldFile(int argc, char **argv) {
  if (argc != 6)
    return 2;
  const THoldMode *mode = NULL;
  for (size_t at = 0; at < sizeof HoldModes / sizeof HoldModes[0]; ++at)
    if (strcmp(HoldModes[at].Mode, argv[3]) == 0)
      mode = &HoldModes[at];
  if (mode == NULL)
    return 2;
  const HANDLE file = CreateFileA(argv[2], mode->Access, mode->Sharing, NULL, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, NULL);
  if (file == INVALID_HANDLE_VALUE)
    return 3;
  const HANDLE held = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[5]);
  if (held == NULL)
    return 4;
  SetEvent(held);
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
