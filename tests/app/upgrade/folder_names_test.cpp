// Folders whose names a shell, a format string or a fixed buffer would get
// wrong: the upgrade still works there, and a notice names the whole path.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "upgrade_folder.h"

namespace fs = std::filesystem;

namespace {

struct TFolderName {
  const char *Name;
  std::string Relative;
};

void PrintTo(const TFolderName &folder, std::ostream *out) { *out << folder.Name; }

// Nine nested folders of 120 characters each: more than 1,000 in all.
std::string LongRelativePath() {
  std::string path = "long";
  for (char letter = 'a'; letter < 'a' + 9; ++letter)
    path += "/" + std::string(120, letter);
  return path;
}

class FolderName : public ::testing::TestWithParam<TFolderName> {};

TEST_P(FolderName, UpgradesThereAndANoticeNamesTheWholePath) {
  const TUpgradeFolder folder(GetParam().Relative);
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();

  folder.RunExpectingStart();

  const TRunResult again = folder.RunUtility();

  EXPECT_EQ(again.StandardError, NoticeLine(TNotice::NewVersionMissing, folder.NewVersionPath()));
  EXPECT_EQ(again.ExitStatus, 0);
}

INSTANTIATE_TEST_SUITE_P(Names, FolderName,
                         ::testing::Values(TFolderName{"Spaces", "my apps/Varnica  folder "},
                                           TFolderName{"SingleQuotes", "it's 'here'"},
                                           TFolderName{"DoubleQuotes", "say \"hi\""},
                                           TFolderName{"FormatDirectives", "%s%d%n%x%%%99999s"},
                                           TFolderName{"NonAsciiLetters", "Ünïcödé Варница 日本"},
                                           TFolderName{"LongPath", LongRelativePath()}),
                         [](const auto &info) { return std::string(info.param.Name); });

} // namespace
