// The scratch folders' files, written and read back whole.

#include "selftest.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

BOOL ReadWholeFile(const char *path, TBytes *bytes) {
  bytes->Bytes = NULL;
  bytes->Size = 0;
  const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE)
    return FALSE;
  const DWORD size = GetFileSize(file, NULL);
  BOOL read = size != INVALID_FILE_SIZE;
  if (read) {
    bytes->Bytes = malloc(size + 1);
    DWORD got = 0;
    read = bytes->Bytes != NULL && ReadFile(file, bytes->Bytes, size, &got, NULL) && got == size;
    bytes->Size = got;
  }
  CloseHandle(file);
  if (!read) {
    free(bytes->Bytes);
    bytes->Bytes = NULL;
  }
  return read;
}

BOOL WriteWholeFile(const char *path, const char *bytes, DWORD size) {
  const HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE)
    return FALSE;
  DWORD written = 0;
  const BOOL wrote = WriteFile(file, bytes, size, &written, NULL) && written == size && FlushFileBuffers(file);
  CloseHandle(file);
  return wrote;
}

BOOL FileHoldsBytes(const char *path, const TBytes *expected) {
  TBytes found;
  if (!ReadWholeFile(path, &found))
    return FALSE;
  const BOOL same = found.Size == expected->Size && memcmp(found.Bytes, expected->Bytes, found.Size) == 0;
  free(found.Bytes);
  return same;
}

BOOL Exists(const char *path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

BOOL IsDirectory(const char *path) {
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void JoinPath(char *out, const char *dir, const char *name) {
  const size_t length = strlen(dir);
  const char *separator = length > 0 && dir[length - 1] == '\\' ? "" : "\\";
  snprintf(out, PATH_CHARS, "%s%s%s", dir, separator, name);
}

const char *BaseName(const char *path) {
  const char *name = path;
  for (const char *at = path; *at != '\0'; ++at)
    if (*at == '\\' || *at == '/' || *at == ':')
      name = at + 1;
  return name;
}

void DirectoryOf(char *out, const char *path) {
  snprintf(out, PATH_CHARS, "%s", path);
  out[BaseName(out) - out] = '\0';
  const size_t length = strlen(out);
  if (length > 1 && out[length - 1] == '\\' && out[length - 2] != ':')
    out[length - 1] = '\0';
}

void RemoveTree(const char *path) {
  char pattern[PATH_CHARS];
  JoinPath(pattern, path, "*");
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(pattern, &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (strcmp(found.cFileName, ".") == 0 || strcmp(found.cFileName, "..") == 0)
        continue;
      char entry[PATH_CHARS];
      JoinPath(entry, path, found.cFileName);
      // A read-only file of a scenario must go with its folder.
      SetFileAttributesA(entry, FILE_ATTRIBUTE_NORMAL);
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        RemoveTree(entry);
      else
        DeleteFileA(entry);
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  RemoveDirectoryA(path);
}

static BOOL IsAllowed(const char *name, const char *const *allowed) {
  for (; *allowed != NULL; ++allowed)
    if (_stricmp(name, *allowed) == 0)
      return TRUE;
  return FALSE;
}

BOOL FindLeftover(const char *dir, const char *const *allowed, char *leftover) {
  char pattern[PATH_CHARS];
  JoinPath(pattern, dir, "*");
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(pattern, &found);
  BOOL any = FALSE;
  if (search == INVALID_HANDLE_VALUE)
    return FALSE;
  do {
    if (strcmp(found.cFileName, ".") == 0 || strcmp(found.cFileName, "..") == 0 || IsAllowed(found.cFileName, allowed))
      continue;
    snprintf(leftover, PATH_CHARS, "%s", found.cFileName);
    any = TRUE;
  } while (!any && FindNextFileA(search, &found));
  FindClose(search);
  return any;
}
