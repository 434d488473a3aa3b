#include <gtest/gtest.h>

#include <string>

#include "case_name.h"
#include "paths.h"

namespace {

struct TSplitCase {
  const char *Name;
  std::string Path;
  Rtl::TPathPieces Pieces;
};

void PrintTo(const TSplitCase &c, std::ostream *os) { *os << c.Name; }

class FnsplitTest : public testing::TestWithParam<TSplitCase> {};

TEST_P(FnsplitTest, TakesThePathApart) {
  const Rtl::TPathPieces pieces = Rtl::fnsplit(GetParam().Path);
  EXPECT_EQ(pieces.Drive, GetParam().Pieces.Drive);
  EXPECT_EQ(pieces.Dir, GetParam().Pieces.Dir);
  EXPECT_EQ(pieces.Name, GetParam().Pieces.Name);
  EXPECT_EQ(pieces.Ext, GetParam().Pieces.Ext);
}

const std::string LongPiece(300, 'a');

INSTANTIATE_TEST_SUITE_P(
    Paths, FnsplitTest,
    testing::Values(
        TSplitCase{"DriveAndDirectory", "C:\\Apps\\Tools\\Varnica.exe", {"C:", "\\Apps\\Tools\\", "Varnica", ".exe"}},
        TSplitCase{"RootOfDrive", "C:\\x.exe", {"C:", "\\", "x", ".exe"}},
        TSplitCase{"DriveWithoutDirectory", "C:x.exe", {"C:", "", "x", ".exe"}},
        TSplitCase{"UncPath", "\\\\server\\share\\dir\\x.exe", {"", "\\\\server\\share\\dir\\", "x", ".exe"}},
        TSplitCase{"NoSeparator", "x.exe", {"", "", "x", ".exe"}},
        TSplitCase{"LinuxPath",
                   "/opt/varnica/Varnica_Upgrade_Utility.exe",
                   {"", "/opt/varnica/", "Varnica_Upgrade_Utility", ".exe"}},
        TSplitCase{"SlashAndBackslashMixed", "C:/a\\b/x.exe", {"C:", "/a\\b/", "x", ".exe"}},
        TSplitCase{"FullStopInDirectoryOnly", "a.b\\c", {"", "a.b\\", "c", ""}},
        TSplitCase{"LastFullStopStartsExtension", "x.tar.gz", {"", "", "x.tar", ".gz"}},
        TSplitCase{"OnlyExtension", "dir/.profile", {"", "dir/", "", ".profile"}},
        TSplitCase{"TrailingSeparator", "C:\\dir\\", {"C:", "\\dir\\", "", ""}},
        TSplitCase{"Empty", "", {"", "", "", ""}},
        TSplitCase{"LongPiecesKeptWhole",
                   "/" + LongPiece + "/" + LongPiece + "." + LongPiece,
                   {"", "/" + LongPiece + "/", LongPiece, "." + LongPiece}}),
    TCaseName());

struct TMergeCase {
  const char *Name;
  Rtl::TPathPieces Pieces;
  std::string Path;
};

void PrintTo(const TMergeCase &c, std::ostream *os) { *os << c.Name; }

class FnmergeTest : public testing::TestWithParam<TMergeCase> {};

TEST_P(FnmergeTest, JoinsThePieces) {
  const Rtl::TPathPieces &p = GetParam().Pieces;
  EXPECT_EQ(Rtl::fnmerge(p.Drive, p.Dir, p.Name, p.Ext), GetParam().Path);
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, FnmergeTest,
    testing::Values(
        TMergeCase{"AllPieces", {"C:", "\\Apps\\", "Varnica", ".exe"}, "C:\\Apps\\Varnica.exe"},
        TMergeCase{"DriveLetterGetsColon", {"C", "\\", "x", ".exe"}, "C:\\x.exe"},
        TMergeCase{"DirectoryWithoutSeparatorGetsBackslash", {"", "/opt/varnica", "x", ".exe"}, "/opt/varnica\\x.exe"},
        TMergeCase{"DirectoryEndingInSlashKept", {"", "/opt/varnica/", "x", ".exe"}, "/opt/varnica/x.exe"},
        TMergeCase{"UncDirectory", {"", "\\\\server\\share\\", "x", ".new"}, "\\\\server\\share\\x.new"},
        TMergeCase{"ExtensionWithoutFullStopGetsOne", {"", "", "x", "new"}, "x.new"},
        TMergeCase{"NoDirectoryNoSeparator", {"", "", "x", ".exe"}, "x.exe"},
        TMergeCase{"NoExtension", {"", "dir\\", "x", ""}, "dir\\x"}, TMergeCase{"Nothing", {"", "", "", ""}, ""},
        TMergeCase{"LongPiecesKeptWhole",
                   {"", "/" + LongPiece + "/", LongPiece, "." + LongPiece},
                   "/" + LongPiece + "/" + LongPiece + "." + LongPiece}),
    TCaseName());

} // namespace
