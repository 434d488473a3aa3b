#include <windows.h>

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "start_folder.h"

namespace {

// The longest header looked at.
constexpr std::size_t HeaderSize = sizeof(Elf64_Ehdr);

struct THeader {
  unsigned char Bytes[HeaderSize];
  std::size_t Size;
};

// As many of the file's first bytes as it has, up to HeaderSize; false when
// reading fails.
bool ReadHeader(int file, THeader &header) {
  header.Size = 0;
  while (header.Size < HeaderSize) {
    const ssize_t read = ::read(file, header.Bytes + header.Size, HeaderSize - header.Size);
    if (read == 0)
      return true;
    if (read < 0 && errno != EINTR)
      return false;
    if (read > 0)
      header.Size += static_cast<std::size_t>(read);
  }
  return true;
}

bool StartsWith(const THeader &header, const char *mark, std::size_t length) {
  return header.Size >= length && std::memcmp(header.Bytes, mark, length) == 0;
}

// A script runs as a program of the machine's own width.
constexpr DWORD ScriptType = sizeof(void *) == 8 ? SCS_64BIT_BINARY : SCS_32BIT_BINARY;

// An ELF header whole, of either class; a header cut short is none.
bool ElfType(const THeader &header, DWORD &type) {
  if (!StartsWith(header, ELFMAG, SELFMAG) || header.Size < EI_NIDENT)
    return false;
  const unsigned char elfClass = header.Bytes[EI_CLASS];
  if (elfClass == ELFCLASS32 && header.Size >= sizeof(Elf32_Ehdr))
    type = SCS_32BIT_BINARY;
  else if (elfClass == ELFCLASS64 && header.Size >= sizeof(Elf64_Ehdr))
    type = SCS_64BIT_BINARY;
  else
    return false;
  return true;
}

bool ProgramType(const THeader &header, DWORD &type) {
  if (StartsWith(header, "#!", 2)) {
    type = ScriptType;
    return true;
  }
  return ElfType(header, type);
}

BOOL Refuse(DWORD error) {
  SetLastError(error);
  return FALSE;
}

} // namespace

BOOL GetBinaryTypeA(const char *ApplicationName, DWORD *BinaryType) {
  const TFolderPath path = InStartFolder(ApplicationName);
  const int file = openat(path.Folder, path.Name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file == -1)
    return Refuse(errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION
                  : errno == ENOENT    ? ERROR_FILE_NOT_FOUND
                                       : ERROR_ACCESS_DENIED);
  struct stat entry {};
  THeader header{};
  DWORD type = 0;
  const bool program =
      fstat(file, &entry) == 0 && S_ISREG(entry.st_mode) && ReadHeader(file, header) && ProgramType(header, type);
  close(file);
  if (!program)
    return Refuse(ERROR_BAD_EXE_FORMAT);
  *BinaryType = type;
  return TRUE;
}
