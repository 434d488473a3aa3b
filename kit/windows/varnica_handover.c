/* The hand-over on Windows, through the wide calls, so that any name the
 * file system takes may be the program's folder. */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "varnica_handover.h"

#include <wchar.h>

/* Long enough for a long path, short enough for any thread's stack. */
enum { PATH_CHARS = 4096, COPY_BYTES = 65536 };

/* The delivery is written under this name first, so that the utility never
 * sees a Varnica.new that is not whole. */
static const wchar_t partial_name[] = L"Varnica.new.partial";

static varnica_result result_of(varnica_status status, DWORD error) {
  varnica_result result = {status, status == VARNICA_OK ? 0UL : (unsigned long)error};
  return result;
}

/* The folder of the running program, from its own path: the current folder
 * is wherever the user started it from. */
static BOOL find_own_folder(wchar_t folder[PATH_CHARS]) {
  const DWORD length = GetModuleFileNameW(NULL, folder, PATH_CHARS);
  if (length == 0)
    return FALSE;
  if (length == PATH_CHARS) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  *wcsrchr(folder, L'\\') = L'\0';
  return TRUE;
}

static BOOL compose(wchar_t path[PATH_CHARS], const wchar_t *folder, const wchar_t *name) {
  const int length = _snwprintf(path, PATH_CHARS, L"%ls\\%ls", folder, name);
  if (length >= 0 && length < PATH_CHARS)
    return TRUE;
  SetLastError(ERROR_FILENAME_EXCED_RANGE);
  return FALSE;
}

static BOOL write_all(HANDLE file, const char *bytes, size_t size) {
  while (size > 0) {
    const DWORD chunk = size > COPY_BYTES ? COPY_BYTES : (DWORD)size;
    DWORD written = 0;
    if (!WriteFile(file, bytes, chunk, &written, NULL))
      return FALSE;
    bytes += written;
    size -= written;
  }
  return TRUE;
}

static BOOL copy_all(HANDLE from, HANDLE to) {
  char buffer[COPY_BYTES];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(from, buffer, sizeof buffer, &got, NULL))
      return FALSE;
    if (got == 0)
      return TRUE;
    if (!write_all(to, buffer, got))
      return FALSE;
  }
}

/* Writes the new build under the partial name and flushes it; on failure
 * the partial file is gone and GetLastError() says why. The handle is
 * opened inheritable by nobody and shared with nobody, so that no scanner
 * or other process reads a file half written. */
static BOOL write_partial(const wchar_t *partial, HANDLE source, const void *bytes, size_t size) {
  const HANDLE file = CreateFileW(partial, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE)
    return FALSE;
  const BOOL written = (source != INVALID_HANDLE_VALUE ? copy_all(source, file) : write_all(file, bytes, size)) &&
                       FlushFileBuffers(file);
  const DWORD error = GetLastError();
  const BOOL closed = CloseHandle(file);
  if (written && closed)
    return TRUE;
  const DWORD reported = written ? GetLastError() : error;
  DeleteFileW(partial);
  SetLastError(reported);
  return FALSE;
}

/* A folder is flushed through a handle opened for writing: opened for
 * reading only, FlushFileBuffers refuses it with ERROR_ACCESS_DENIED. */
static BOOL flush_folder(const wchar_t *folder) {
  const HANDLE handle = CreateFileW(folder, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
  if (handle == INVALID_HANDLE_VALUE)
    return FALSE;
  const BOOL flushed = FlushFileBuffers(handle);
  const DWORD error = GetLastError();
  CloseHandle(handle);
  SetLastError(error);
  return flushed;
}

/* Makes a whole, flushed Varnica.new of the new build, which `source`
 * holds where it is a handle, else `bytes`. */
static varnica_result deliver(HANDLE source, const void *bytes, size_t size) {
  wchar_t folder[PATH_CHARS], partial[PATH_CHARS], delivery[PATH_CHARS], unwritten[PATH_CHARS];
  if (!find_own_folder(folder) || !compose(partial, folder, partial_name) ||
      !compose(delivery, folder, L"Varnica.new") || !compose(unwritten, folder, L"Varnica.new.unwritten"))
    return result_of(VARNICA_NO_OWN_FOLDER, GetLastError());
  if (!write_partial(partial, source, bytes, size))
    return result_of(VARNICA_NOT_DELIVERED, GetLastError());
  /* A Varnica.new that an earlier hand-over left is replaced: a plain
   * rename would fail with ERROR_ALREADY_EXISTS. */
  if (!MoveFileExW(partial, delivery, MOVEFILE_REPLACE_EXISTING)) {
    const DWORD error = GetLastError();
    DeleteFileW(partial);
    return result_of(VARNICA_NOT_DELIVERED, error);
  }
  if (!flush_folder(folder))
    return result_of(VARNICA_FOLDER_NOT_FLUSHED, GetLastError());
  /* A delivery the device once refused is of no use beside a whole one. */
  DeleteFileW(unwritten);
  return result_of(VARNICA_OK, 0);
}

varnica_result varnica_deliver_file(const char *new_build_path) {
  wchar_t path[PATH_CHARS];
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, new_build_path, -1, path, PATH_CHARS) == 0)
    return result_of(VARNICA_BUILD_UNREADABLE, GetLastError());
  const HANDLE source =
      CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
  if (source == INVALID_HANDLE_VALUE)
    return result_of(VARNICA_BUILD_UNREADABLE, GetLastError());
  const varnica_result result = deliver(source, NULL, 0);
  CloseHandle(source);
  return result;
}

varnica_result varnica_deliver_memory(const void *new_build, size_t size) {
  return deliver(INVALID_HANDLE_VALUE, new_build, size);
}

/* The utility is started by its full path and inherits no handle of the
 * application: a single-instance mutex or lock file held on would stop the
 * new version, an open Varnica.exe or delivery would keep the exchange
 * waiting. Its command line is its quoted path, as a program's is. */
varnica_result varnica_hand_over(void) {
  wchar_t folder[PATH_CHARS], utility[PATH_CHARS], command_line[PATH_CHARS];
  if (!find_own_folder(folder) || !compose(utility, folder, L"Varnica_Upgrade_Utility.exe"))
    return result_of(VARNICA_NO_OWN_FOLDER, GetLastError());
  const int length = _snwprintf(command_line, PATH_CHARS, L"\"%ls\"", utility);
  if (length < 0 || length >= PATH_CHARS)
    return result_of(VARNICA_NO_OWN_FOLDER, ERROR_FILENAME_EXCED_RANGE);
  STARTUPINFOW startup;
  PROCESS_INFORMATION started;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  if (!CreateProcessW(utility, command_line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &started))
    return result_of(VARNICA_UTILITY_NOT_STARTED, GetLastError());
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return result_of(VARNICA_OK, 0);
}

static BOOL is_present(const wchar_t *folder, const wchar_t *name) {
  wchar_t path[PATH_CHARS];
  return compose(path, folder, name) && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

varnica_result varnica_look_for_leftover(varnica_leftover *found) {
  wchar_t folder[PATH_CHARS];
  *found = VARNICA_NO_LEFTOVER;
  if (!find_own_folder(folder))
    return result_of(VARNICA_NO_OWN_FOLDER, GetLastError());
  if (is_present(folder, L"Varnica.new"))
    *found = VARNICA_LEFTOVER_DELIVERY;
  else if (is_present(folder, L"Varnica.new.unwritten"))
    *found = VARNICA_LEFTOVER_UNWRITTEN;
  return result_of(VARNICA_OK, 0);
}
