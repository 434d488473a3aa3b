// Path splitting in a double-byte ANSI code page: under Wine in Japanese
// (code page 932), by a program without the UTF-8 manifest, as the utility
// runs on a Windows that does not honour it. The second byte of many a
// character there is 0x5C, a backslash's byte, and never separates.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "scratch.h"
#include "wine_run.h"

namespace {

const std::filesystem::path PathSplitterPath = WINDOWS_FIXTURES_DIR "/path_splitter.exe";

// Characters of code page 932 whose second byte is 0x5C.
#define HYOU "\x95\x5c"          // 表
#define SO "\x83\x5c"            // ソ
#define YOTEI "\x97\x5c\x92\xe8" // 予定
// A half-width katakana is one byte above 0x7F that begins no pair.
#define HALF_A "\xb1" // ｱ

struct TSplitCase {
  const char *Name;
  const char *Path;
  const char *Drive, *Dir, *FileName, *Ext;
  const char *Joined; // the whole path as the folder of Varnica.exe
};

void PrintTo(const TSplitCase &split, std::ostream *out) { *out << split.Name; }

const TSplitCase Cases[] = {
    {"FolderEndingInASecondByteBeforeItsSeparator", "Z:\\" YOTEI HYOU "\\Varnica_Upgrade_Utility.exe",
     "Z:", "\\" YOTEI HYOU "\\", "Varnica_Upgrade_Utility", ".exe",
     "Z:\\" YOTEI HYOU "\\Varnica_Upgrade_Utility.exe\\Varnica.exe"},
    {"NameEndingInASecondByte", "C:\\Apps\\" HYOU, "C:", "\\Apps\\", HYOU, "", "C:\\Apps\\" HYOU "\\Varnica.exe"},
    {"SecondByteBeforeTheFullStop", "C:\\" SO ".new", "C:", "\\", SO, ".new", "C:\\" SO ".new\\Varnica.exe"},
    {"FolderOfSecondBytesOnly", "C:\\" SO HYOU "\\" SO "\\Varnica.exe", "C:", "\\" SO HYOU "\\" SO "\\", "Varnica",
     ".exe", "C:\\" SO HYOU "\\" SO "\\Varnica.exe\\Varnica.exe"},
    {"SingleByteKatakanaBeforeASeparator", "C:\\" HALF_A "\\" HALF_A ".exe", "C:", "\\" HALF_A "\\", HALF_A, ".exe",
     "C:\\" HALF_A "\\" HALF_A ".exe\\Varnica.exe"},
    {"FolderEndingInItsSeparator", "C:\\" HYOU "\\", "C:", "\\" HYOU "\\", "", "", "C:\\" HYOU "\\Varnica.exe"},
    {"LeadByteAtTheEnd", "C:\\Apps\\\x95", "C:", "\\Apps\\", "\x95", "", "C:\\Apps\\\x95\\Varnica.exe"},
};

struct TPieces {
  std::string Drive, Dir, FileName, Ext, Joined;
};

class PathSplittingInCodePage932 : public testing::TestWithParam<TSplitCase> {
protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite() { Split.clear(); }
  static inline std::string CodePage;
  static inline std::map<std::string, TPieces> Split; // by path
};

// Wine takes the ANSI code page from the Unix locale's language, whatever
// its character set; the locale need not be installed.
std::vector<std::string> JapaneseEnvironment() {
  std::vector<std::string> environment = WineEnvironment();
  std::erase_if(environment, [](const std::string &entry) {
    return entry.starts_with("LANG=") || entry.starts_with("LANGUAGE=") || entry.starts_with("LC_");
  });
  environment.push_back("LC_ALL=ja_JP.UTF-8");
  return environment;
}

void PathSplittingInCodePage932::SetUpTestSuite() {
  std::vector<std::string> paths;
  for (const TSplitCase &split : Cases)
    paths.emplace_back(split.Path);
  const std::optional<std::string> pieces = AnswersUnderWine(PathSplitterPath, paths, JapaneseEnvironment());
  ASSERT_TRUE(pieces.has_value()) << "the splitter failed";
  std::istringstream lines(*pieces);
  std::getline(lines, CodePage);
  for (const TSplitCase &split : Cases) {
    TPieces pieces;
    if (std::getline(lines, pieces.Drive) && std::getline(lines, pieces.Dir) && std::getline(lines, pieces.FileName) &&
        std::getline(lines, pieces.Ext) && std::getline(lines, pieces.Joined))
      Split[split.Path] = pieces;
  }
}

TEST_P(PathSplittingInCodePage932, NoSecondByteOfACharacterSeparates) {
  ASSERT_EQ(CodePage, "932") << "the splitter did not run in the Japanese code page";
  const TSplitCase &expected = GetParam();
  ASSERT_TRUE(Split.contains(expected.Path)) << "the splitter wrote nothing for this path";
  const TPieces &split = Split.at(expected.Path);
  EXPECT_EQ(split.Drive, expected.Drive);
  EXPECT_EQ(split.Dir, expected.Dir);
  EXPECT_EQ(split.FileName, expected.FileName);
  EXPECT_EQ(split.Ext, expected.Ext);
  EXPECT_EQ(split.Joined, expected.Joined);
}

INSTANTIATE_TEST_SUITE_P(ShiftJisPaths, PathSplittingInCodePage932, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<TSplitCase> &info) { return std::string(info.param.Name); });

} // namespace
