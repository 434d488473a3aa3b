// The program's name in the start's command line where the file system keeps
// no 8.3 names (every volume but the system's, since Windows 8): the long path,
// quoted where it holds a blank, read back by CommandLineToArgvW as one
// argument equal to the path. Wine always makes short names, so a Windows
// program builds the command line from the long paths themselves.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "scratch.h"
#include "wine_run.h"

namespace {

const std::filesystem::path CommandLineReaderPath = WINDOWS_FIXTURES_DIR "/command_line_reader.exe";

struct TCommandLineCase {
  const char *Name;
  const char *Path;
  const char *CommandLine;
};

void PrintTo(const TCommandLineCase &line, std::ostream *out) { *out << line.Name; }

// What the reader made of one path: the command line and the arguments read
// back from it.
struct TReadBack {
  std::string CommandLine;
  std::vector<std::string> Arguments;
};

class CommandLineUnderWine : public testing::TestWithParam<TCommandLineCase> {
protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite() { ReadBack.clear(); }
  static inline std::map<std::string, TReadBack> ReadBack; // by path
};

const TCommandLineCase Cases[] = {
    {"ShortFormStaysAsItIs", R"(C:\PROGRA~1\VARNIC~1\VARNICA.EXE)", R"(C:\PROGRA~1\VARNIC~1\VARNICA.EXE)"},
    {"LongPathWithoutBlanksStaysAsItIs", R"(D:\Apps\Varnica\Varnica.exe)", R"(D:\Apps\Varnica\Varnica.exe)"},
    {"SpaceIsQuoted", R"(D:\Apps\Varnica Suite\Varnica.exe)", R"("D:\Apps\Varnica Suite\Varnica.exe")"},
    {"TabIsQuoted", "D:\\Apps\\Varnica\tSuite\\Varnica.exe", "\"D:\\Apps\\Varnica\tSuite\\Varnica.exe\""},
    {"BlanksAtTheEndsOfNamesAreKept", R"(D:\  Apps  \ Varnica\Varnica.exe)", R"("D:\  Apps  \ Varnica\Varnica.exe")"},
    {"UncShareWithASpace", R"(\\server\Varnica Share\Varnica.exe)", R"("\\server\Varnica Share\Varnica.exe")"},
    {"ExtendedFormWithASpace", R"(\\?\D:\Apps\Varnica Suite\Varnica.exe)",
     R"("\\?\D:\Apps\Varnica Suite\Varnica.exe")"},
    // Inside the first word of a command line no backslash escapes anything,
    // so none is doubled, not even before the closing quote.
    {"BackslashRunsAreKept", R"(D:\Apps\\\Varnica Suite\\Varnica.exe)", R"("D:\Apps\\\Varnica Suite\\Varnica.exe")"},
    {"TrailingBackslashIsNotDoubled", R"(D:\Apps\Varnica Suite\)", R"("D:\Apps\Varnica Suite\")"},
    {"NamesOutsideAsciiWithASpace", "D:\\Programme\\Größe Ω 日本\\Varnica.exe",
     "\"D:\\Programme\\Größe Ω 日本\\Varnica.exe\""},
};

void CommandLineUnderWine::SetUpTestSuite() {
  std::vector<std::string> paths;
  for (const TCommandLineCase &line : Cases)
    paths.emplace_back(line.Path);
  const std::optional<std::string> readBack = AnswersUnderWine(CommandLineReaderPath, paths, WineEnvironment());
  ASSERT_TRUE(readBack.has_value()) << "the reader failed";
  std::istringstream lines(*readBack);
  for (const TCommandLineCase &line : Cases) {
    TReadBack read;
    std::size_t count = 0;
    std::getline(lines, read.CommandLine);
    lines >> count;
    lines.ignore();
    read.Arguments.resize(count);
    for (std::string &argument : read.Arguments)
      std::getline(lines, argument);
    ReadBack[line.Path] = read;
  }
}

TEST_P(CommandLineUnderWine, QuotesThePathWhereItHoldsABlankAndReadsBackAsOneArgumentEqualToIt) {
  const TCommandLineCase &line = GetParam();
  ASSERT_TRUE(ReadBack.contains(line.Path)) << "the reader read nothing back";
  const TReadBack &read = ReadBack.at(line.Path);
  EXPECT_EQ(read.CommandLine, line.CommandLine);
  EXPECT_EQ(read.Arguments, std::vector<std::string>{line.Path});
}

INSTANTIATE_TEST_SUITE_P(ProgramNames, CommandLineUnderWine, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<TCommandLineCase> &info) {
                           return std::string(info.param.Name);
                         });

} // namespace
