// What the look through a handle finds a file to be: a whole program that
// this machine starts (an ELF file of the utility's own kind, every loaded
// segment and the section table within it, its loader there; a script
// whose interpreter is there); anything else is no program.
#include <gtest/gtest.h>

#include <elf.h>
#include <link.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

#include "case_name.h"
#include <windows.h>

#include "program_check.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;

// This test's own program: whole, of the machine and kind the utility is.
const std::string &OwnProgram() {
  static const std::string program = ReadFile("/proc/self/exe");
  return program;
}

ElfW(Ehdr) HeaderOf(const std::string &image) {
  ElfW(Ehdr) header{};
  std::memcpy(&header, image.data(), sizeof header);
  return header;
}

// The own program with its header changed by `change`.
template <typename F> std::string OwnProgramWith(F change) {
  ElfW(Ehdr) header = HeaderOf(OwnProgram());
  change(header);
  std::string image = OwnProgram();
  std::memcpy(image.data(), &header, sizeof header);
  return image;
}

// The own program asking for a loader at a path where there is none.
std::string OwnProgramWithoutItsLoader() {
  std::string image = OwnProgram();
  const ElfW(Ehdr) header = HeaderOf(image);
  for (std::size_t index = 0; index < header.e_phnum; ++index) {
    ElfW(Phdr) segment{};
    std::memcpy(&segment, image.data() + header.e_phoff + index * sizeof segment, sizeof segment);
    if (segment.p_type == PT_INTERP)
      image[segment.p_offset + 1] = '_';
  }
  return image;
}

TProgramVerdict JudgeFile(const fs::path &path) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  if (file == INVALID_HANDLE_VALUE)
    return TProgramVerdict::Unreadable;
  const TProgramVerdict verdict = JudgeProgram(file);
  CloseHandle(file);
  return verdict;
}

struct TProgramCase {
  const char *Name;
  std::string (*Content)();
  TProgramVerdict Verdict;
};

void PrintTo(const TProgramCase &c, std::ostream *os) { *os << c.Name; }

const TProgramCase ProgramCases[] = {
    {"OwnProgram", [] { return OwnProgram(); }, TProgramVerdict::Program},
    {"Script", [] { return std::string("#!/bin/sh\nexit 0\n"); }, TProgramVerdict::Program},
    {"ScriptWithArgumentAndBlanks", [] { return std::string("#! \t/bin/sh -e\nexit 0\n"); }, TProgramVerdict::Program},
    {"ScriptOfOneLineWithoutItsEnd", [] { return std::string("#!/bin/sh"); }, TProgramVerdict::Program},
    {"Empty", [] { return std::string(); }, TProgramVerdict::NoProgram},
    {"Text", [] { return std::string("this is no program\n"); }, TProgramVerdict::NoProgram},
    {"WindowsProgram", [] { return std::string("MZ\x90\0", 4) + std::string(60, '\0') + "PE"; },
     TProgramVerdict::NoProgram},
    {"ScriptWithoutInterpreter", [] { return std::string("#!\nexit 0\n"); }, TProgramVerdict::NoProgram},
    {"ScriptWithCarriageReturn", [] { return std::string("#!/bin/sh\r\n"); }, TProgramVerdict::NoProgram},
    {"ScriptWhoseInterpreterMayNotBeExecuted", [] { return std::string("#!/etc/passwd\n"); },
     TProgramVerdict::NoProgram},
    {"HeaderCutShort", [] { return OwnProgram().substr(0, sizeof(ElfW(Ehdr)) - 1); }, TProgramVerdict::NoProgram},
    {"ProgramHeadersCutShort",
     [] { return OwnProgram().substr(0, HeaderOf(OwnProgram()).e_phoff + sizeof(ElfW(Phdr))); },
     TProgramVerdict::NoProgram},
    {"SectionTableCutShort", [] { return OwnProgram().substr(0, OwnProgram().size() - 1); },
     TProgramVerdict::NoProgram},
    {"OtherMachine", [] { return OwnProgramWith([](ElfW(Ehdr) & h) { h.e_machine = EM_RISCV; }); },
     TProgramVerdict::NoProgram},
    {"OtherClass",
     [] {
       return OwnProgramWith(
           [](ElfW(Ehdr) & h) { h.e_ident[EI_CLASS] = h.e_ident[EI_CLASS] == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64; });
     },
     TProgramVerdict::NoProgram},
    {"OtherByteOrder",
     [] {
       return OwnProgramWith(
           [](ElfW(Ehdr) & h) { h.e_ident[EI_DATA] = h.e_ident[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB; });
     },
     TProgramVerdict::NoProgram},
    {"LoaderMissing", OwnProgramWithoutItsLoader, TProgramVerdict::NoProgram},
    {"Relocatable", [] { return OwnProgramWith([](ElfW(Ehdr) & h) { h.e_type = ET_REL; }); },
     TProgramVerdict::NoProgram},
    {"CoreDump", [] { return OwnProgramWith([](ElfW(Ehdr) & h) { h.e_type = ET_CORE; }); }, TProgramVerdict::NoProgram},
    {"SectionTableBeyondTheEnd", [] { return OwnProgramWith([](ElfW(Ehdr) & h) { h.e_shoff = OwnProgram().size(); }); },
     TProgramVerdict::NoProgram},
    {"ProgramHeadersBeyondAnyOffset",
     [] { return OwnProgramWith([](ElfW(Ehdr) & h) { h.e_phoff = ~decltype(h.e_phoff){0} - 8; }); },
     TProgramVerdict::NoProgram},
};

class ProgramCheckTest : public testing::TestWithParam<TProgramCase> {};

TEST_P(ProgramCheckTest, TellsAWholeProgramOfThisMachine) {
  const TScratchDir dir;
  const fs::path file = dir / "Varnica.new";
  WriteFile(file, GetParam().Content(), 0755);
  EXPECT_EQ(JudgeFile(file), GetParam().Verdict);
}

INSTANTIATE_TEST_SUITE_P(Contents, ProgramCheckTest, testing::ValuesIn(ProgramCases), TCaseName());

} // namespace
