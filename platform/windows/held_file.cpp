#include <windows.h>

#include "held_file.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The handle shares reading and deletion, never writing: no writer can open
// the file while it is held.
bool HeldFileUnchanged(HANDLE) { return true; }

namespace {

std::optional<std::wstring> WidePath(const char *path) {
  const int length = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  if (length <= 0)
    return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), length) != length)
    return std::nullopt;
  wide.resize(static_cast<std::size_t>(length - 1));
  return wide;
}

// The rename of the open file itself: no other file can take its place at
// `from` in between.
bool RenameThroughHandle(HANDLE file, const char *to) {
  const std::optional<std::wstring> name = WidePath(to);
  if (!name)
    return false;
  const std::size_t nameBytes = name->size() * sizeof(WCHAR);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
  auto *info = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nameBytes);
  std::copy(name->begin(), name->end(), info->FileName);
  return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) != 0;
}

// The system takes no rename through a handle (before Windows Vista, some
// network redirectors).
bool TakesNoRenameByHandle(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
         error == ERROR_CALL_NOT_IMPLEMENTED;
}

bool SameFile(HANDLE one, HANDLE other) {
  BY_HANDLE_FILE_INFORMATION first;
  BY_HANDLE_FILE_INFORMATION second;
  return GetFileInformationByHandle(one, &first) && GetFileInformationByHandle(other, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

// The open asks for no access, so no holder refuses it.
bool NamesFile(const char *path, HANDLE file) {
  const HANDLE named =
      CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (named == INVALID_HANDLE_VALUE)
    return false;
  const bool same = SameFile(named, file);
  CloseHandle(named);
  return same;
}

// Where the system takes no rename through the handle, the rename by name is
// checked against the held file, and another file renamed there is given
// back its name.
bool RenameByNameOfHeldFile(HANDLE file, const char *from, const char *to) {
  if (!MoveFileA(from, to))
    return false;
  if (NamesFile(to, file))
    return true;
  MoveFileA(to, from);
  return false;
}

} // namespace

BOOL RenameHeldFile(HANDLE file, const char *from, const char *to) {
  if (RenameThroughHandle(file, to))
    return TRUE;
  return TakesNoRenameByHandle(GetLastError()) && RenameByNameOfHeldFile(file, from, to) ? TRUE : FALSE;
}
