#include <gtest/gtest.h>

#include <string>

#include "UPG_Main.h"

namespace {

struct TComposition {
  std::string ExeName;
  std::string Program;
  std::string NewVersion;
};

class ApplicationPaths : public ::testing::TestWithParam<TComposition> {};

TEST_P(ApplicationPaths, TakeTheUtilitysDirectoryAndTheFixedName) {
  EXPECT_EQ(ComposeApplicationPath(GetParam().ExeName, ".exe"), GetParam().Program);
  EXPECT_EQ(ComposeApplicationPath(GetParam().ExeName, ".new"), GetParam().NewVersion);
}

const std::string LongDirectory = "/" + std::string(300, 'd') + "/" + std::string(300, 'e') + "/";

INSTANTIATE_TEST_SUITE_P(
    Compositions, ApplicationPaths,
    ::testing::Values(TComposition{R"(C:\Apps\Tools\Varnica_Upgrade_Utility.exe)", R"(C:\Apps\Tools\Varnica.exe)",
                                   R"(C:\Apps\Tools\Varnica.new)"},
                      TComposition{R"(C:\Varnica_Upgrade_Utility.exe)", R"(C:\Varnica.exe)", R"(C:\Varnica.new)"},
                      TComposition{R"(\\server\share\apps\Varnica_Upgrade_Utility.exe)",
                                   R"(\\server\share\apps\Varnica.exe)", R"(\\server\share\apps\Varnica.new)"},
                      TComposition{"/opt/varnica/Varnica_Upgrade_Utility.exe", "/opt/varnica/Varnica.exe",
                                   "/opt/varnica/Varnica.new"},
                      TComposition{"/opt/varnica/renamed-utility", "/opt/varnica/Varnica.exe",
                                   "/opt/varnica/Varnica.new"},
                      TComposition{"/opt/my.app/tool.v2.exe", "/opt/my.app/Varnica.exe", "/opt/my.app/Varnica.new"},
                      TComposition{"Varnica_Upgrade_Utility.exe", "Varnica.exe", "Varnica.new"},
                      TComposition{LongDirectory + "Varnica_Upgrade_Utility.exe", LongDirectory + "Varnica.exe",
                                   LongDirectory + "Varnica.new"}));

} // namespace
