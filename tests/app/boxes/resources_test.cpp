// The executable's resources, read from the file with binutils, without
// running it: what Windows tools and a user's file properties would show.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"
#include "scratch.h"

namespace fs = std::filesystem;

namespace {

// The bytes of the resource `name`, as objcopy takes them out of the utility.
std::string ExtractResource(const std::string &name) {
  const TScratchDir scratch;
  const fs::path out = scratch / name;
  const TRunResult objcopy =
      Run({"/usr/bin/objcopy", "-O", "binary", "--only-section=.rsrc." + name, UtilityPath.string(), out.string()});
  EXPECT_EQ(objcopy.ExitStatus, 0) << objcopy.StandardError;
  return ReadFile(out);
}

std::string Trimmed(const std::string &text) {
  const auto first = text.find_first_not_of(" \t\r");
  const auto last = text.find_last_not_of(" \t\r");
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

std::string Unquoted(const std::string &text) {
  return text.size() >= 2 && text.front() == '"' && text.back() == '"' ? text.substr(1, text.size() - 2) : text;
}

// The version information's statements: `KEY value` heads it, `VALUE "Name",
// value` fills its blocks. Values lose their quotes.
std::map<std::string, std::string> VersionStatements(const std::string &text) {
  std::map<std::string, std::string> statements;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    line = Trimmed(line);
    if (line.rfind("VALUE \"", 0) == 0) {
      const auto nameEnd = line.find('"', 7);
      const auto comma = line.find(',', nameEnd);
      statements[line.substr(7, nameEnd - 7)] = Unquoted(Trimmed(line.substr(comma + 1)));
    } else if (const auto space = line.find(' '); space != std::string::npos) {
      statements[line.substr(0, space)] = Trimmed(line.substr(space + 1));
    }
  }
  return statements;
}

struct TVersionField {
  const char *Key;
  const char *Value;
};

void PrintTo(const TVersionField &field, std::ostream *out) { *out << field.Key << " " << field.Value; }

class ExeVersionInfo : public testing::TestWithParam<TVersionField> {
protected:
  static void SetUpTestSuite() { Text = ExtractResource("VERSIONINFO"); }
  static inline std::string Text;
};

TEST_P(ExeVersionInfo, HoldsTheField) {
  const TVersionField &field = GetParam();
  const auto statements = VersionStatements(Text);
  ASSERT_TRUE(statements.contains(field.Key)) << field.Key << " missing from\n" << Text;
  EXPECT_EQ(statements.at(field.Key), field.Value);
}

INSTANTIATE_TEST_SUITE_P(
    Resources, ExeVersionInfo,
    testing::Values(TVersionField{"FILEVERSION", "1,1,1,3"}, TVersionField{"PRODUCTVERSION", "1,1,1,3"},
                    TVersionField{"FILEFLAGSMASK", "0x3F"}, TVersionField{"FILEFLAGS", "VS_FF_PRERELEASE"},
                    TVersionField{"FILEOS", "VOS__WINDOWS32"}, TVersionField{"FILETYPE", "VFT_APP"},
                    TVersionField{"FileDescription", "Varnica Upgrade Utility"},
                    TVersionField{"FileVersion", "1.1.1.3"}, TVersionField{"ProductName", "Varnica"},
                    // Not the fixed product version: the two differ by design.
                    TVersionField{"ProductVersion", "1.0.0.0"}, TVersionField{"Translation", "0x0409, 0x04E4"}),
    [](const testing::TestParamInfo<TVersionField> &info) { return std::string(info.param.Key); });

TEST(ExeVersionStrings, OneUSEnglishTableNamingTheMakerWithEveryOtherEntryEmpty) {
  const std::string text = ExtractResource("VERSIONINFO");
  EXPECT_NE(text.find("BLOCK \"040904E4\""), std::string::npos) << text;
  const auto statements = VersionStatements(text);
  ASSERT_TRUE(statements.contains("CompanyName")) << text;
  EXPECT_NE(statements.at("CompanyName"), "");
  for (const char *empty : {"InternalName", "LegalCopyright", "LegalTrademarks", "OriginalFilename", "Comments"})
    if (statements.contains(empty)) {
      EXPECT_EQ(statements.at(empty), "") << empty;
    }
}

TEST(ExeFormResource, IsTheFormDescriptionOfForm1) {
  const std::string form = ExtractResource("TFORM1");
  EXPECT_EQ(form.rfind("object Form1: TForm1\n", 0), 0u) << form;
  EXPECT_EQ(form, ReadFile(fs::path(TESTS_SOURCE_DIR) / "../app/UPG_Main.dfm"));
}

// An icon file: a directory of images, each a bitmap with its palette, its
// colour indices and its AND mask, the last saying which pixels are
// transparent.
class ExeIcon : public testing::Test {
protected:
  static void SetUpTestSuite() { Icon = ExtractResource("MAINICON"); }

  static unsigned Word(std::size_t at) {
    return static_cast<unsigned char>(Icon.at(at)) | static_cast<unsigned char>(Icon.at(at + 1)) << 8;
  }
  static std::uint32_t Long(std::size_t at) { return Word(at) | static_cast<std::uint32_t>(Word(at + 2)) << 16; }
  static unsigned Byte(std::size_t at) { return static_cast<unsigned char>(Icon.at(at)); }

  static constexpr std::size_t Entry = 6; // the first image's directory entry
  static std::size_t Bitmap() { return Long(Entry + 12); }
  static std::size_t Palette() { return Bitmap() + Long(Bitmap()); }
  static constexpr std::size_t Colours = 16;
  static constexpr std::size_t Side = 32;
  static std::size_t Mask() { return Palette() + Colours * 4 + Side * Side / 2; }
  static constexpr std::size_t MaskSize = Side * Side / 8;

  static inline std::string Icon;
};

TEST_F(ExeIcon, HoldsExactlyOneImageOf32By32PixelsAt4BitsPerPixel) {
  ASSERT_GE(Icon.size(), Entry + 16u);
  EXPECT_EQ(Word(0), 0u);
  EXPECT_EQ(Word(2), 1u) << "not an icon";
  EXPECT_EQ(Word(4), 1u) << "image count";
  EXPECT_EQ(Byte(Entry), Side);
  EXPECT_EQ(Byte(Entry + 1), Side);
  EXPECT_EQ(Byte(Entry + 2), Colours);
  EXPECT_EQ(Word(Entry + 6), 4u) << "bits per pixel in the directory";
  EXPECT_EQ(Bitmap() + Long(Entry + 8), Icon.size()) << "the image does not end the file";
  EXPECT_EQ(Long(Bitmap() + 4), Side);
  EXPECT_EQ(Long(Bitmap() + 8), 2 * Side) << "colour indices and mask";
  EXPECT_EQ(Word(Bitmap() + 14), 4u) << "bits per pixel in the bitmap";
  EXPECT_EQ(Long(Bitmap() + 16), 0u) << "compressed";
  EXPECT_EQ(Mask() + MaskSize, Icon.size());
}

TEST_F(ExeIcon, UsesTheStandardSixteenColourPalette) {
  // Black, maroon, green, olive, navy, purple, teal, silver, grey, red, lime,
  // yellow, blue, fuchsia, aqua, white, as red-green-blue.
  constexpr std::array<std::uint32_t, Colours> standard = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                                           0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                                           0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  ASSERT_LE(Palette() + Colours * 4, Icon.size());
  for (std::size_t i = 0; i < Colours; ++i) {
    const std::size_t at = Palette() + 4 * i; // blue, green, red, unused
    EXPECT_EQ(Byte(at + 2) << 16 | Byte(at + 1) << 8 | Byte(at), standard[i]) << "colour " << i;
  }
}

TEST_F(ExeIcon, HasNoTransparentPixels) {
  ASSERT_EQ(Mask() + MaskSize, Icon.size());
  EXPECT_EQ(Icon.substr(Mask()), std::string(MaskSize, '\0'));
}

// The table by which the utility finds its resources: one entry of three
// address-sized fields for each of the three, laid end to end and aligned
// to the pointer size, as the platform walks them. An alignment above the
// pointer size would pad the entries apart on a 32-bit target.
TEST(ExeResourceTable, HoldsThreeEntriesOfThreePointersAlignedToThePointerSize) {
  const TRunResult readelf = ::Run({"/usr/bin/readelf", "-S", "-W", UtilityPath.string()});
  ASSERT_EQ(readelf.ExitStatus, 0) << readelf.StandardError;
  std::istringstream lines(readelf.StandardOutput);
  std::vector<std::string> fields;
  for (std::string line; std::getline(lines, line) && fields.empty();) {
    std::istringstream words(line);
    std::vector<std::string> all{std::istream_iterator<std::string>(words), {}};
    const auto name = std::find(all.begin(), all.end(), "vcl_resources");
    if (name != all.end())
      fields.assign(name, all.end());
  }
  // Name, type, address, offset, size, entry size, flags, link, info, alignment.
  ASSERT_EQ(fields.size(), 10U) << readelf.StandardOutput;
  EXPECT_EQ(std::stoul(fields[4], nullptr, 16), 3 * 3 * sizeof(void *));
  EXPECT_EQ(std::stoul(fields[9]), alignof(void *));
}

} // namespace
