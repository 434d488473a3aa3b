#include <windows.h>

#include "files.h"

namespace {

// The VCL counts an entry only when its last write, in local time, can be
// told as a DOS date and time (from 1980 to 2107).
bool HasDosDateTime(const FILETIME &lastWrite) {
  FILETIME local;
  WORD date = 0;
  WORD time = 0;
  return FileTimeToLocalFileTime(&lastWrite, &local) && FileTimeToDosDateTime(&local, &date, &time);
}

} // namespace

bool FileExists(const std::string &FileName) {
  WIN32_FIND_DATAA entry;
  const HANDLE search = FindFirstFileA(FileName.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE)
    return false;
  FindClose(search);
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && HasDosDateTime(entry.ftLastWriteTime);
}
