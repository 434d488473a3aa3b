// How the start names the program to CreateProcessA: the application name,
// and the first word of the command line, read back as Windows reads a
// command line (CommandLineToArgvW). Wine always makes short names, so the
// command line is built here from long paths themselves, as on every volume
// but the system's since Windows 8.
#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "command_line.h"

namespace {

std::wstring Wide(const std::string &text) {
  std::wstring wide(text.size() + 1, L'\0');
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                         static_cast<int>(wide.size()));
  wide.resize(static_cast<std::size_t>(length));
  return wide;
}

std::string Utf8(const wchar_t *text) {
  std::string bytes(4 * wcslen(text) + 1, '\0');
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr);
  bytes.resize(length > 0 ? static_cast<std::size_t>(length - 1) : 0);
  return bytes;
}

// The arguments that Windows reads from `commandLine`.
std::vector<std::string> ArgumentsOf(const std::string &commandLine) {
  int count = 0;
  wchar_t **arguments = CommandLineToArgvW(Wide(commandLine).c_str(), &count);
  std::vector<std::string> read;
  for (int argument = 0; arguments != nullptr && argument < count; ++argument)
    read.push_back(Utf8(arguments[argument]));
  LocalFree(arguments);
  return read;
}

struct TCommandLineCase {
  const char *Name;
  const char *Path;
  const char *CommandLine;
};

void PrintTo(const TCommandLineCase &line, std::ostream *out) { *out << line.Name; }

class ProgramNameInCommandLineTest : public testing::TestWithParam<TCommandLineCase> {};

TEST_P(ProgramNameInCommandLineTest, QuotesThePathWhereItHoldsABlankAndReadsBackAsOneArgumentEqualToIt) {
  const std::string commandLine = ProgramNameInCommandLine(GetParam().Path);
  EXPECT_EQ(commandLine, GetParam().CommandLine);
  EXPECT_EQ(ArgumentsOf(commandLine), std::vector<std::string>{GetParam().Path});
}

INSTANTIATE_TEST_SUITE_P(
    ProgramNames, ProgramNameInCommandLineTest,
    testing::Values(TCommandLineCase{"ShortFormStaysAsItIs", R"(C:\PROGRA~1\VARNIC~1\VARNICA.EXE)",
                                     R"(C:\PROGRA~1\VARNIC~1\VARNICA.EXE)"},
                    TCommandLineCase{"LongPathWithoutBlanksStaysAsItIs", R"(D:\Apps\Varnica\Varnica.exe)",
                                     R"(D:\Apps\Varnica\Varnica.exe)"},
                    TCommandLineCase{"SpaceIsQuoted", R"(D:\Apps\Varnica Suite\Varnica.exe)",
                                     R"("D:\Apps\Varnica Suite\Varnica.exe")"},
                    TCommandLineCase{"TabIsQuoted", "D:\\Apps\\Varnica\tSuite\\Varnica.exe",
                                     "\"D:\\Apps\\Varnica\tSuite\\Varnica.exe\""},
                    TCommandLineCase{"BlanksAtTheEndsOfNamesAreKept", R"(D:\  Apps  \ Varnica\Varnica.exe)",
                                     R"("D:\  Apps  \ Varnica\Varnica.exe")"},
                    TCommandLineCase{"UncShareWithASpace", R"(\\server\Varnica Share\Varnica.exe)",
                                     R"("\\server\Varnica Share\Varnica.exe")"},
                    TCommandLineCase{"ExtendedFormWithASpace", R"(\\?\D:\Apps\Varnica Suite\Varnica.exe)",
                                     R"("\\?\D:\Apps\Varnica Suite\Varnica.exe")"},
                    // Inside the first word of a command line no backslash escapes
                    // anything, so none is doubled, not even before the closing quote.
                    TCommandLineCase{"BackslashRunsAreKept", R"(D:\Apps\\\Varnica Suite\\Varnica.exe)",
                                     R"("D:\Apps\\\Varnica Suite\\Varnica.exe")"},
                    TCommandLineCase{"TrailingBackslashIsNotDoubled", R"(D:\Apps\Varnica Suite\)",
                                     R"("D:\Apps\Varnica Suite\")"},
                    TCommandLineCase{"NamesOutsideAsciiWithASpace", "D:\\Programme\\Größe Ω 日本\\Varnica.exe",
                                     "\"D:\\Programme\\Größe Ω 日本\\Varnica.exe\""}),
    TCaseName());

// A path of `length` characters that begins with `head` and names
// Varnica.exe in a folder of one long name.
std::string PathOfLength(const std::string &head, std::size_t length) {
  const std::string name = "\\Varnica.exe";
  return head + std::string(length - head.size() - name.size(), 'd') + name;
}

struct TApplicationNameCase {
  const char *Name;
  std::string Path;
  std::string ApplicationName;
};

void PrintTo(const TApplicationNameCase &name, std::ostream *out) { *out << name.Name; }

class ApplicationNameTest : public testing::TestWithParam<TApplicationNameCase> {};

TEST_P(ApplicationNameTest, IsTheDosPathBelowMaxPathAndTheExtendedFormFromIt) {
  EXPECT_EQ(ApplicationNameOf(GetParam().Path), GetParam().ApplicationName);
}

// MAX_PATH (260) counts the terminating NUL, so 259 characters are the
// longest DOS path.
INSTANTIATE_TEST_SUITE_P(
    Lengths, ApplicationNameTest,
    testing::Values(TApplicationNameCase{"Short", R"(C:\Apps\Varnica.exe)", R"(C:\Apps\Varnica.exe)"},
                    TApplicationNameCase{"LongestDosPath", PathOfLength("C:\\", 259), PathOfLength("C:\\", 259)},
                    TApplicationNameCase{"MaxPath", PathOfLength("C:\\", 260), "\\\\?\\" + PathOfLength("C:\\", 260)},
                    TApplicationNameCase{"BeyondMaxPath", PathOfLength("C:\\", 261),
                                         "\\\\?\\" + PathOfLength("C:\\", 261)},
                    TApplicationNameCase{"UncLongestDosPath", PathOfLength(R"(\\server\share\)", 259),
                                         PathOfLength(R"(\\server\share\)", 259)},
                    TApplicationNameCase{"UncMaxPath", PathOfLength(R"(\\server\share\)", 260),
                                         R"(\\?\UNC\)" + PathOfLength(R"(\\server\share\)", 260).substr(2)},
                    TApplicationNameCase{"ExtendedFormStaysAsItIs", PathOfLength(R"(\\?\C:\)", 261),
                                         PathOfLength(R"(\\?\C:\)", 261)},
                    TApplicationNameCase{"ExtendedUncFormStaysAsItIs", PathOfLength(R"(\\?\UNC\server\share\)", 300),
                                         PathOfLength(R"(\\?\UNC\server\share\)", 300)}),
    TCaseName());

} // namespace
