// Folders whose names the utility must carry whole and never read as a
// format: it upgrades there, and a second run there names the folder in its
// notice exactly.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "wine_folder.h"

namespace fs = std::filesystem;

namespace {

struct TFolderName {
  const char *Case;
  std::string Relative;
};

// Beyond MAX_PATH (260) once it lies in a scratch folder.
std::string LongRelative() {
  return std::string(80, 'd') + "/" + std::string(80, 'e') + "/" + std::string(80, 'f') + "/app";
}

const TFolderName FolderNames[] = {
    {"Spaces", "Program Files/Varnica Suite"},
    {"FormatDirectives", "%s%n%s%n%d"},
    {"NonAscii", "Überprüfung ŝ Ελληνικά 日本"},
    {"BeyondMaxPath", LongRelative()},
};

void PrintTo(const TFolderName &name, std::ostream *out) { *out << name.Case; }

class FolderNamesUnderWine : public testing::TestWithParam<TFolderName> {};

TEST_P(FolderNamesUnderWine, UpgradesThereAndNamesTheFolderWhole) {
  if (GetParam().Relative == LongRelative())
    GTEST_SKIP() << "Wine 8's ANSI file calls (FindFirstFileA, GetFileAttributesA, CreateFileA) refuse every "
                    "path beyond MAX_PATH with error 206, even with longPathAware in the manifest and with the "
                    "\\\\?\\ prefix: only Windows can show this case";
  TWineFolder folder(GetParam().Relative);
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();

  EXPECT_EQ(folder.RunUtility(), 0);
  TRecord started = ReadRecord(folder.Record());
  ASSERT_FALSE(started.empty()) << "the new version was not started";
  EXPECT_EQ(started["module"], folder.ProgramPath());
  EXPECT_EQ(started["long_command_line"], folder.ProgramPath());
  EXPECT_EQ(folder.Holds("Varnica.exe"), NewVersionHeld);
  EXPECT_EQ(folder.Holds("Varnica.new"), TWineFolder::Nothing);

  // With the upgrade done, the next run finds no new version.
  ExpectNotice(folder.RunReadingNotice(), TNotice::NewVersionMissing, folder.NewVersionPath());
}

INSTANTIATE_TEST_SUITE_P(Folders, FolderNamesUnderWine, testing::ValuesIn(FolderNames),
                         [](const testing::TestParamInfo<TFolderName> &info) { return info.param.Case; });

} // namespace
