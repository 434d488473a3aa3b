// Which machines' programs a Windows starts, as the program check decides
// it from what the system tells: the machine's own, x86 wherever the system
// does not say otherwise, and another machine's where the system says it
// runs them as guests. Wine runs on x64 alone, so the other systems are
// told here by what they answer.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>

#include "case_name.h"
#include "program_machine.h"

namespace {

struct TMachineCase {
  const char *Name;
  WORD Machine;
  WORD Native;
  std::optional<bool> GuestSupported;
  bool Runs;
};

void PrintTo(const TMachineCase &c, std::ostream *os) { *os << c.Name; }

constexpr WORD X86 = IMAGE_FILE_MACHINE_I386, X64 = IMAGE_FILE_MACHINE_AMD64, Arm64 = IMAGE_FILE_MACHINE_ARM64;

const TMachineCase MachineCases[] = {
    {"X86OnX86", X86, X86, std::nullopt, true},
    {"X64OnX86", X64, X86, std::nullopt, false},
    {"X64OnX86WhereTheSystemIsAsked", X64, X86, false, false},
    {"Arm64OnX86", Arm64, X86, std::nullopt, false},
    {"X86OnX64", X86, X64, true, true},
    {"X86OnX64BeforeTheSystemCouldBeAsked", X86, X64, std::nullopt, true},
    {"X86OnX64WithoutItsSubsystem", X86, X64, false, false},
    {"X64OnX64", X64, X64, false, true},
    {"Arm64OnX64", Arm64, X64, false, false},
    {"Arm64OnArm64", Arm64, Arm64, false, true},
    {"X86OnArm64", X86, Arm64, true, true},
    {"X64OnArm64Windows11", X64, Arm64, true, true},
    {"X64OnArm64Windows10", X64, Arm64, false, false},
    {"X64OnArm64BeforeTheSystemCouldBeAsked", X64, Arm64, std::nullopt, false},
};

class ProgramMachineTest : public testing::TestWithParam<TMachineCase> {};

TEST_P(ProgramMachineTest, RunsWhatTheSystemStarts) {
  const TMachineCase &c = GetParam();
  EXPECT_EQ(MachineRuns(c.Machine, c.Native, c.GuestSupported), c.Runs);
}

INSTANTIATE_TEST_SUITE_P(Machines, ProgramMachineTest, testing::ValuesIn(MachineCases), TCaseName());

// What Wine tells of the machine it runs on: x64, whose programs it starts
// itself, and none for ARM64.
TEST(ProgramMachineUnderWine, TheMachineIsX64AndRunsX64AndX86ProgramsButNoArm64Ones) {
  EXPECT_EQ(NativeMachine(), X64);
  EXPECT_TRUE(MachineRuns(X64, NativeMachine(), GuestMachineSupported(X64)));
  EXPECT_TRUE(MachineRuns(X86, NativeMachine(), GuestMachineSupported(X86)));
  EXPECT_FALSE(MachineRuns(Arm64, NativeMachine(), GuestMachineSupported(Arm64)));
}

} // namespace
