// A delivered file that is there but cannot be started, because what it
// needs to run is missing: the system says "no such file", yet the program
// itself was found, so the notice is the exec format error, not "not found".
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "upgrade_folder.h"

namespace {

struct TUnstartable {
  const char *Name;
  std::string (*Content)();
};

void PrintTo(const TUnstartable &delivered, std::ostream *out) { *out << delivered.Name; }

class Unstartable : public ::testing::TestWithParam<TUnstartable> {};

TEST_P(Unstartable, GivesTheExecFormatErrorWithTheExchangeDone) {
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  const std::string delivered = GetParam().Content();
  folder.DeliverFile(delivered, 0755);

  const TRunResult run = folder.RunUtility();

  EXPECT_EQ(run.StandardError, NoticeLine(TNotice::ExecFormatError, folder.ProgramPath()));
  EXPECT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"Varnica.exe", "Varnica_Upgrade_Utility.exe"}));
  EXPECT_EQ(folder.Held("Varnica.exe"), delivered);
}

INSTANTIATE_TEST_SUITE_P(
    Start, Unstartable,
    ::testing::Values(
        // Written on Windows: the interpreter's name ends in a carriage return.
        TUnstartable{"ScriptWithCarriageReturnAfterItsInterpreter",
                     [] { return std::string("#!/bin/sh\r\nexit 0\r\n"); }},
        TUnstartable{"ProgramWhoseLoaderIsMissing", [] { return ReadFile(MISSING_LOADER_PATH); }}),
    [](const auto &info) { return std::string(info.param.Name); });

} // namespace
