#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "case_name.h"
#include "process.h"
#include "run.h"
#include "scratch.h"
#include "start_record.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int P_WAIT = 0;
constexpr int P_NOWAIT = 1;

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> environment;
  for (char **variable = environ; *variable != nullptr; ++variable)
    environment.emplace_back(*variable);
  return environment;
}

// A copy of the fake application in a scratch folder, told where to record
// how it was started.
class SpawnTest : public testing::Test {
protected:
  // Set only now, so that only the live environment, not one taken at the
  // program's start, hands it on.
  void SetUp() override {
    setenv(StartRecordVariable, Record.c_str(), 1);
    setenv("VARNICA_SPAWN_TEST", "handed on", 1);
  }
  void TearDown() override {
    unsetenv(StartRecordVariable);
    unsetenv("VARNICA_SPAWN_TEST");
  }

  void InstallProgram(unsigned mode = 0755) const {
    fs::copy_file(FakeVarnicaPath, Program);
    chmod(Program.c_str(), mode);
  }

  bool ProgramRan() const { return WaitForFile(Record, 300ms); }

  TScratchDir Scratch;
  fs::path Program = Scratch / "Varnica.exe";
  fs::path Record = Scratch / "record";
};

TEST_F(SpawnTest, StartsTheProgramAndEndsThisProcessWithStatusZero) {
  InstallProgram();
  EXPECT_EXIT(Rtl::spawnl(Rtl::P_OVERLAY, Program.c_str(), Program.c_str(), nullptr), testing::ExitedWithCode(0), "");
  const TStartRecord record = ReadStartRecord(Record);
  EXPECT_EQ(record.Arguments, std::vector<std::string>{Program.string()});
  EXPECT_EQ(record.Environment, CurrentEnvironment());
}

class SpawnModeTest : public SpawnTest, public testing::WithParamInterface<int> {};

TEST_P(SpawnModeTest, OnlyOverlayIsAccepted) {
  InstallProgram();
  errno = 0;
  EXPECT_EQ(Rtl::spawnl(GetParam(), Program.c_str(), Program.c_str(), nullptr), -1);
  EXPECT_EQ(errno, Rtl::ErrInvalid);
  EXPECT_FALSE(ProgramRan());
}

INSTANTIATE_TEST_SUITE_P(Modes, SpawnModeTest, testing::Values(P_WAIT, P_NOWAIT, 3, -1));

// A path at which no program can be found, relative to the scratch folder.
struct TMissingCase {
  const char *Name;
  const char *Path;
};

void PrintTo(const TMissingCase &c, std::ostream *os) { *os << c.Name; }

class SpawnMissingTest : public SpawnTest, public testing::WithParamInterface<TMissingCase> {};

TEST_P(SpawnMissingTest, GivesNoEntry) {
  fs::create_symlink("nowhere", Scratch / "dangling");
  const fs::path missing = Scratch / GetParam().Path;
  errno = 0;
  EXPECT_EQ(Rtl::spawnl(Rtl::P_OVERLAY, missing.c_str(), missing.c_str(), nullptr), -1);
  EXPECT_EQ(errno, Rtl::ErrNoEntry);
}

INSTANTIATE_TEST_SUITE_P(Paths, SpawnMissingTest,
                         testing::Values(TMissingCase{"NoFile", "Varnica.exe"},
                                         TMissingCase{"NoDirectory", "gone/Varnica.exe"},
                                         TMissingCase{"DanglingSymlink", "dangling"}),
                         TCaseName());

// A file that is there but cannot be started. The start itself grants no
// permission: the upgrade has done so before the file took the old one's place.
struct TUnstartableCase {
  const char *Name;
  void (*Make)(const fs::path &);
};

template <unsigned Mode> void ProgramWithMode(const fs::path &path) {
  fs::copy_file(FakeVarnicaPath, path);
  chmod(path.c_str(), Mode);
}

void PrintTo(const TUnstartableCase &c, std::ostream *os) { *os << c.Name; }

class SpawnUnstartableTest : public SpawnTest, public testing::WithParamInterface<TUnstartableCase> {};

TEST_P(SpawnUnstartableTest, GivesExecFormatError) {
  GetParam().Make(Program);
  errno = 0;
  EXPECT_EQ(Rtl::spawnl(Rtl::P_OVERLAY, Program.c_str(), Program.c_str(), nullptr), -1);
  EXPECT_EQ(errno, Rtl::ErrExecFormat);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SpawnUnstartableTest,
    testing::Values(TUnstartableCase{"TextWithoutShebang",
                                     [](const fs::path &path) { WriteFile(path, "not a program\n", 0644); }},
                    TUnstartableCase{"Directory", [](const fs::path &path) { fs::create_directory(path); }},
                    TUnstartableCase{"NobodyMayExecute", ProgramWithMode<0644>},
                    TUnstartableCase{"NobodyMayReadOrExecute", ProgramWithMode<0200>}),
    TCaseName());

} // namespace
