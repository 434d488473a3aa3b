/* The floor of the Windows executable's happy path: a bare Win32 program that
 * finds its own folder and makes just the calls that the exchange needs
 * (flush the new version, remove the old one, rename the new one into its
 * place, flush the folder, start it), with no check, no pause and no notice.
 * bench/wine.sh builds it with mingw-w64 and runs it under Wine as the
 * utility is run, from a folder of its own. Built with WINDOW_AND_TIMER, it
 * first makes what the utility's design has before the exchange, which
 * under Wine starts the window system in the process: a hidden window with a
 * 100 ms timer on it. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

/* Windows flushes only through a handle that may write. */
static void Flush(const char *path, DWORD sharing, DWORD flags) {
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, sharing, NULL, OPEN_EXISTING, flags, NULL);
  FlushFileBuffers(file);
  CloseHandle(file);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR arguments, int show) {
  (void)instance, (void)previous, (void)arguments, (void)show;
  char folder[MAX_PATH], program[MAX_PATH + 16], delivered[MAX_PATH + 16];
  if (GetModuleFileNameA(NULL, folder, sizeof folder) == 0)
    return 1;
  *strrchr(folder, '\\') = '\0';
  snprintf(program, sizeof program, "%s\\Varnica.exe", folder);
  snprintf(delivered, sizeof delivered, "%s\\Varnica.new", folder);

#ifdef WINDOW_AND_TIMER
  SetTimer(CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, NULL, NULL, instance, NULL), 1, 100, NULL);
#endif
  Flush(delivered, FILE_SHARE_READ, 0);
  DeleteFileA(program);
  MoveFileA(delivered, program);
  Flush(folder, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_FLAG_BACKUP_SEMANTICS);
  STARTUPINFOA startup = {0};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started;
  if (!CreateProcessA(program, program, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &started))
    return 1;
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return 0;
}
