#include <windows.h>

#include "file_handle.h"
#include "program_check.h"
#include "program_look.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// The utility's own ELF header, which the linker puts at the start of its
// first loaded segment. What the kernel starts here in the utility's place
// is of its class, byte order and machine, whatever target it was built for.
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((visibility("hidden"))); // NOLINT(bugprone-reserved-identifier)

namespace {

using TElfHeader = ElfW(Ehdr);
using TSegment = ElfW(Phdr);
using TSection = ElfW(Shdr);

// Reads at offsets, which move no file pointer.
class TContents : public TProgramLook {
public:
  TContents(int file, std::uint64_t size) : TProgramLook(size), FFile(file) {}

  // The bytes at `offset`, as many as there are up to `size`.
  std::size_t ReadUpTo(std::uint64_t offset, void *into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t read =
          pread(FFile, static_cast<char *>(into) + done, size - done, static_cast<off_t>(offset + done));
      if (read == 0)
        break;
      if (read < 0 && errno != EINTR) {
        NoteFailedRead();
        break;
      }
      if (read > 0)
        done += static_cast<std::size_t>(read);
    }
    return done;
  }

  // False where the file ends before `size` bytes at `offset`.
  bool Read(std::uint64_t offset, void *into, std::size_t size) {
    return Holds(offset, size) && ReadUpTo(offset, into, size) == size;
  }

  template <typename T> bool Read(std::uint64_t offset, T &into) { return Read(offset, &into, sizeof into); }

private:
  int FFile;
};

// As the kernel starts a program that names another, on behalf of the
// process that starts it: a file, which this process may execute.
bool MayBeExecuted(const char *path) {
  struct stat entry {};
  return stat(path, &entry) == 0 && S_ISREG(entry.st_mode) && faccessat(AT_FDCWD, path, X_OK, AT_EACCESS) == 0;
}

// The kernel reads no more of a script's first line than this.
constexpr std::size_t ScriptLineSize = 256;

// Written on Windows, the line ends in a carriage return, which the kernel
// takes as part of the interpreter's name or of its argument: it starts no
// such interpreter, or one with an argument nobody meant.
bool ScriptCanStart(TContents &contents) {
  char line[ScriptLineSize + 1] = {};
  const std::size_t read = contents.ReadUpTo(0, line, ScriptLineSize);
  const char *end = static_cast<const char *>(std::memchr(line, '\n', read));
  const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - line) : read;
  if (length > 2 && line[length - 1] == '\r')
    return false;
  line[length] = '\0';
  const std::size_t start = 2 + std::strspn(line + 2, " \t");
  const std::string interpreter(line + start, std::strcspn(line + start, " \t"));
  return !interpreter.empty() && MayBeExecuted(interpreter.c_str());
}

bool OfTheUtilitysKind(const TElfHeader &header) {
  const unsigned char *own = __ehdr_start.e_ident;
  return header.e_ident[EI_CLASS] == own[EI_CLASS] && header.e_ident[EI_DATA] == own[EI_DATA] &&
         header.e_ident[EI_VERSION] == own[EI_VERSION] && header.e_machine == __ehdr_start.e_machine &&
         (header.e_type == ET_EXEC || header.e_type == ET_DYN) && header.e_phentsize == sizeof(TSegment) &&
         header.e_phnum > 0;
}

// The loader's path is a string within the segment, ended by its NUL.
bool LoaderCanStart(TContents &contents, const TSegment &segment) {
  if (segment.p_filesz == 0 || segment.p_filesz > PATH_MAX)
    return false;
  std::string loader(segment.p_filesz, '\0');
  return contents.Read(segment.p_offset, loader.data(), loader.size()) && loader.back() == '\0' &&
         MayBeExecuted(loader.c_str());
}

// Every loaded segment's bytes lie within the file: the kernel maps a file
// cut short all the same, and the program dies where it reaches past its
// end. The loader it names is there to start it.
bool SegmentsCanStart(TContents &contents, const TElfHeader &header) {
  if (!contents.Holds(header.e_phoff, header.e_phnum, sizeof(TSegment)))
    return false;
  for (std::uint64_t index = 0; index < header.e_phnum; ++index) {
    TSegment segment{};
    if (!contents.Read(header.e_phoff + index * sizeof segment, segment))
      return false;
    if (segment.p_type == PT_LOAD && !contents.Holds(segment.p_offset, segment.p_filesz))
      return false;
    if (segment.p_type == PT_INTERP && !LoaderCanStart(contents, segment))
      return false;
  }
  return true;
}

// The section header table comes last in what a linker writes, so a file
// whose table lies within it was written to its end. Where there are more
// sections than the header can count, the first entry holds their number.
bool SectionTableIsWhole(TContents &contents, const TElfHeader &header) {
  if (header.e_shoff == 0)
    return true;
  std::uint64_t count = header.e_shnum;
  if (count == 0) {
    TSection first{};
    if (!contents.Read(header.e_shoff, first))
      return false;
    count = first.sh_size;
  }
  return contents.Holds(header.e_shoff, count, header.e_shentsize);
}

bool ElfCanStart(TContents &contents) {
  TElfHeader header{};
  return contents.Read(0, header) && OfTheUtilitysKind(header) && SegmentsCanStart(contents, header) &&
         SectionTableIsWhole(contents, header);
}

bool CanStart(TContents &contents) {
  char mark[SELFMAG] = {};
  const std::size_t read = contents.ReadUpTo(0, mark, sizeof mark);
  if (read >= 2 && mark[0] == '#' && mark[1] == '!')
    return ScriptCanStart(contents);
  return read == SELFMAG && std::memcmp(mark, ELFMAG, SELFMAG) == 0 && ElfCanStart(contents);
}

} // namespace

TProgramVerdict JudgeProgram(HANDLE file) {
  const int descriptor = DescriptorOf(file);
  struct stat entry {};
  if (fstat(descriptor, &entry) != 0)
    return TProgramVerdict::Unreadable;
  if (!S_ISREG(entry.st_mode))
    return TProgramVerdict::NoProgram;
  TContents contents(descriptor, static_cast<std::uint64_t>(entry.st_size));
  const bool program = CanStart(contents);
  return contents.Verdict(program);
}
