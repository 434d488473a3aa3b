#include <windows.h>

#include "file_handle.h"
#include "program_check.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

// The longest header looked at.
constexpr std::size_t HeaderSize = sizeof(Elf64_Ehdr);

bool StartsWith(const unsigned char *bytes, std::size_t size, const char *mark, std::size_t length) {
  return size >= length && std::memcmp(bytes, mark, length) == 0;
}

// The linker writes the section header table last: a file cut short lacks
// it.
template <class THeader> bool HoldsSectionHeaders(const unsigned char *bytes, off_t fileSize) {
  THeader header;
  std::memcpy(&header, bytes, sizeof header);
  const auto end = static_cast<unsigned long long>(header.e_shoff) +
                   static_cast<unsigned long long>(header.e_shnum) * header.e_shentsize;
  return end <= static_cast<unsigned long long>(fileSize);
}

// An ELF file of either class whole to the end of its section headers, or a
// script that names its interpreter.
bool IsProgram(const unsigned char *bytes, std::size_t size, off_t fileSize) {
  if (StartsWith(bytes, size, "#!", 2))
    return true;
  if (!StartsWith(bytes, size, ELFMAG, SELFMAG) || size < EI_NIDENT)
    return false;
  if (bytes[EI_CLASS] == ELFCLASS32 && size >= sizeof(Elf32_Ehdr))
    return HoldsSectionHeaders<Elf32_Ehdr>(bytes, fileSize);
  return bytes[EI_CLASS] == ELFCLASS64 && size >= sizeof(Elf64_Ehdr) &&
         HoldsSectionHeaders<Elf64_Ehdr>(bytes, fileSize);
}

} // namespace

// Read at its start, whatever the descriptor's offset: nobody relies on it.
TProgramVerdict JudgeProgram(HANDLE file) {
  const int descriptor = DescriptorOf(file);
  struct stat entry {};
  if (fstat(descriptor, &entry) != 0)
    return TProgramVerdict::Unreadable;
  unsigned char header[HeaderSize];
  std::size_t size = 0;
  while (size < HeaderSize) {
    const ssize_t read = pread(descriptor, header + size, HeaderSize - size, static_cast<off_t>(size));
    if (read == 0)
      break;
    if (read < 0 && errno != EINTR)
      return TProgramVerdict::Unreadable;
    if (read > 0)
      size += static_cast<std::size_t>(read);
  }
  return IsProgram(header, size, entry.st_size) ? TProgramVerdict::Program : TProgramVerdict::NoProgram;
}
