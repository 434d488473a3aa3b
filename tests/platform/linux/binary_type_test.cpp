// What the stand-in tells a program by: an ELF header whole, of its class,
// or a #! line. Anything else, a header cut short included, is no program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "case_name.h"
#include <windows.h>

#include "scratch.h"

namespace {

namespace fs = std::filesystem;

// The identification of an ELF header of `elfClass`, padded with zeros to
// `size` bytes.
std::string ElfHeader(char elfClass, std::size_t size) {
  std::string header = std::string("\x7f"
                                   "ELF",
                                   4) +
                       elfClass + '\x01' + '\x01';
  header.resize(size, '\0');
  return header;
}

struct TBinaryCase {
  const char *Name;
  std::string Content;
  std::optional<DWORD> Type; // none: no program
};

void PrintTo(const TBinaryCase &c, std::ostream *os) { *os << c.Name; }

const TBinaryCase BinaryCases[] = {
    {"Empty", "", std::nullopt},
    {"Text", "this is no program\n", std::nullopt},
    {"WindowsProgram", std::string("MZ\x90\0", 4) + std::string(60, '\0') + "PE", std::nullopt},
    {"Elf64Whole", ElfHeader('\x02', 64), SCS_64BIT_BINARY},
    {"Elf64CutShort", ElfHeader('\x02', 63), std::nullopt},
    {"Elf32Whole", ElfHeader('\x01', 52), SCS_32BIT_BINARY},
    {"Elf32CutShort", ElfHeader('\x01', 51), std::nullopt},
    {"ElfOfNoClass", ElfHeader('\x00', 64), std::nullopt},
    {"Script", "#!/bin/sh\nexit 0\n", sizeof(void *) == 8 ? SCS_64BIT_BINARY : SCS_32BIT_BINARY},
    {"HashWithoutBang", "# /bin/sh\n", std::nullopt},
};

class BinaryTypeTest : public testing::TestWithParam<TBinaryCase> {};

TEST_P(BinaryTypeTest, TellsAProgramByItsHeader) {
  const TScratchDir dir;
  const fs::path file = dir / "Varnica.new";
  WriteFile(file, GetParam().Content, 0644);
  DWORD type = 0xFFFF;
  const BOOL program = GetBinaryTypeA(file.c_str(), &type);
  if (GetParam().Type) {
    EXPECT_TRUE(program);
    EXPECT_EQ(type, *GetParam().Type);
  } else {
    EXPECT_FALSE(program);
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
    EXPECT_EQ(type, 0xFFFFu) << "the type was written for no program";
  }
}

INSTANTIATE_TEST_SUITE_P(Headers, BinaryTypeTest, testing::ValuesIn(BinaryCases), TCaseName());

TEST(BinaryType, AFolderAFifoAndAMissingFileAreNoPrograms) {
  const TScratchDir dir;
  fs::create_directory(dir / "folder");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  DWORD type = 0;
  EXPECT_FALSE(GetBinaryTypeA((dir / "folder").c_str(), &type));
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
  EXPECT_FALSE(GetBinaryTypeA((dir / "fifo").c_str(), &type)) << "nor does it wait for a writer";
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
  EXPECT_FALSE(GetBinaryTypeA((dir / "missing").c_str(), &type));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

} // namespace
