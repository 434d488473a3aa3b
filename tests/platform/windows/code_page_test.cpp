// Path splitting in a double-byte ANSI code page, in Japanese (code page 932),
// by a program without the UTF-8 manifest, as the utility runs on a Windows
// that does not honour it. The second byte of many a character there is 0x5C,
// a backslash's byte, and never separates. The test command runs these tests
// alone, in a Japanese locale; elsewhere they fail on the code page.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "case_name.h"
#include "paths.h"

namespace {

// Characters of code page 932 whose second byte is 0x5C.
#define HYOU "\x95\x5c"          // 表
#define SO "\x83\x5c"            // ソ
#define YOTEI "\x97\x5c\x92\xe8" // 予定
// A half-width katakana is one byte above 0x7F that begins no pair.
#define HALF_A "\xb1" // ｱ

struct TSplitCase {
  const char *Name;
  const char *Path;
  Rtl::TPathPieces Pieces;
  const char *Joined; // the whole path as the folder of Varnica.exe
};

void PrintTo(const TSplitCase &split, std::ostream *out) { *out << split.Name; }

class PathSplittingInCodePage932 : public testing::TestWithParam<TSplitCase> {};

TEST_P(PathSplittingInCodePage932, NoSecondByteOfACharacterSeparates) {
  ASSERT_EQ(GetACP(), 932u) << "not run in the Japanese code page";
  const Rtl::TPathPieces split = Rtl::fnsplit(GetParam().Path);
  EXPECT_EQ(split.Drive, GetParam().Pieces.Drive);
  EXPECT_EQ(split.Dir, GetParam().Pieces.Dir);
  EXPECT_EQ(split.Name, GetParam().Pieces.Name);
  EXPECT_EQ(split.Ext, GetParam().Pieces.Ext);
  EXPECT_EQ(Rtl::fnmerge("", GetParam().Path, "Varnica", ".exe"), GetParam().Joined);
}

INSTANTIATE_TEST_SUITE_P(ShiftJisPaths, PathSplittingInCodePage932,
                         testing::Values(TSplitCase{"FolderEndingInASecondByteBeforeItsSeparator",
                                                    "Z:\\" YOTEI HYOU "\\Varnica_Upgrade_Utility.exe",
                                                    {"Z:", "\\" YOTEI HYOU "\\", "Varnica_Upgrade_Utility", ".exe"},
                                                    "Z:\\" YOTEI HYOU "\\Varnica_Upgrade_Utility.exe\\Varnica.exe"},
                                         TSplitCase{"NameEndingInASecondByte",
                                                    "C:\\Apps\\" HYOU,
                                                    {"C:", "\\Apps\\", HYOU, ""},
                                                    "C:\\Apps\\" HYOU "\\Varnica.exe"},
                                         TSplitCase{"SecondByteBeforeTheFullStop",
                                                    "C:\\" SO ".new",
                                                    {"C:", "\\", SO, ".new"},
                                                    "C:\\" SO ".new\\Varnica.exe"},
                                         TSplitCase{"FolderOfSecondBytesOnly",
                                                    "C:\\" SO HYOU "\\" SO "\\Varnica.exe",
                                                    {"C:", "\\" SO HYOU "\\" SO "\\", "Varnica", ".exe"},
                                                    "C:\\" SO HYOU "\\" SO "\\Varnica.exe\\Varnica.exe"},
                                         TSplitCase{"SingleByteKatakanaBeforeASeparator",
                                                    "C:\\" HALF_A "\\" HALF_A ".exe",
                                                    {"C:", "\\" HALF_A "\\", HALF_A, ".exe"},
                                                    "C:\\" HALF_A "\\" HALF_A ".exe\\Varnica.exe"},
                                         TSplitCase{"FolderEndingInItsSeparator",
                                                    "C:\\" HYOU "\\",
                                                    {"C:", "\\" HYOU "\\", "", ""},
                                                    "C:\\" HYOU "\\Varnica.exe"},
                                         TSplitCase{"LeadByteAtTheEnd",
                                                    "C:\\Apps\\\x95",
                                                    {"C:", "\\Apps\\", "\x95", ""},
                                                    "C:\\Apps\\\x95\\Varnica.exe"}),
                         TCaseName());

} // namespace
