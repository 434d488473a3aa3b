// The start's failures, in the runtime library's numbering, from the
// system's reasons: nothing at the path, a file that is no program, a mode
// other than overlay. None of these starts anything, so the test program
// goes on.
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "case_name.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;

constexpr int P_WAIT = 0;
constexpr int P_NOWAIT = 1;

// A folder of its own in the temporary folder, removed afterwards.
class StartFailureTest : public testing::Test {
protected:
  StartFailureTest() {
    fs::create_directories(Folder);
    Program = (Folder / "Varnica.exe").string();
  }
  ~StartFailureTest() override {
    std::error_code ignored;
    fs::remove_all(Folder, ignored);
  }

  // The error number of a start of `path` in `mode` that failed; -1 where it
  // did not report a failure.
  static int StartError(int mode, const std::string &path) {
    errno = 0;
    return Rtl::spawnl(mode, path.c_str(), path.c_str(), nullptr) == -1 ? errno : -1;
  }

  const fs::path Folder = fs::temp_directory_path() / ("varnica-start-" + std::to_string(GetCurrentProcessId()));
  std::string Program;
};

class StartModeTest : public StartFailureTest, public testing::WithParamInterface<int> {};

TEST_P(StartModeTest, OnlyOverlayIsAccepted) {
  std::ofstream(Program, std::ios::binary) << "MZ";
  EXPECT_EQ(StartError(GetParam(), Program), Rtl::ErrInvalid);
}

INSTANTIATE_TEST_SUITE_P(Modes, StartModeTest, testing::Values(P_WAIT, P_NOWAIT, 3, -1));

struct TUnstartableCase {
  const char *Name;
  void (*Make)(const fs::path &);
  int Error;
};

void PrintTo(const TUnstartableCase &c, std::ostream *os) { *os << c.Name; }

class UnstartableTest : public StartFailureTest, public testing::WithParamInterface<TUnstartableCase> {};

TEST_P(UnstartableTest, GivesTheRuntimeLibrarysNumber) {
  GetParam().Make(Program);
  EXPECT_EQ(StartError(Rtl::P_OVERLAY, Program), GetParam().Error);
}

// Any reason of the system's that the table does not name is an exec format
// error.
INSTANTIATE_TEST_SUITE_P(
    Files, UnstartableTest,
    testing::Values(
        TUnstartableCase{"NoFile", [](const fs::path &) {}, Rtl::ErrNoEntry},
        TUnstartableCase{"NoFolder", [](const fs::path &path) { fs::remove(path.parent_path()); }, Rtl::ErrNoEntry},
        TUnstartableCase{"EmptyFile", [](const fs::path &path) { std::ofstream(path, std::ios::binary); },
                         Rtl::ErrExecFormat},
        TUnstartableCase{"Text", [](const fs::path &path) { std::ofstream(path) << "not a program\r\n"; },
                         Rtl::ErrExecFormat},
        TUnstartableCase{"Folder", [](const fs::path &path) { fs::create_directory(path); }, Rtl::ErrExecFormat}),
    TCaseName());

} // namespace
