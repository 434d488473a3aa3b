// What a terminal is given of a text, byte string by byte string: the cases
// that the notice of a hostile folder name shows whole, one at a time, and
// the edges of UTF-8 where a lenient terminal could still find a control.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "case_name.h"
#include "terminal_text.h"

namespace {

class TStringSink final : public TByteSink {
public:
  void Put(char c) override { Text += c; }
  std::string Text;
};

struct TSpelling {
  const char *Name;
  std::string Text;
  std::string OnTerminal;
};

void PrintTo(const TSpelling &spelling, std::ostream *out) { *out << spelling.Name; }

class TerminalText : public testing::TestWithParam<TSpelling> {};

TEST_P(TerminalText, SpellsOutWhatATerminalWouldObeyOrCouldNotRead) {
  TStringSink sink;

  SpellForTerminal(GetParam().Text, sink);

  EXPECT_EQ(sink.Text, GetParam().OnTerminal);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Bytes, TerminalText,
    testing::Values(TSpelling{"Empty", "", ""}, TSpelling{"PlainText", "C:/app/Varnica.new", "C:/app/Varnica.new"},
                    // The C0 controls with a letter of their own in C, and ESC as the shell writes it.
                    TSpelling{"ControlsWithALetter", "\a\b\t\n\v\f\r\x1b", "\\a\\b\\t\\n\\v\\f\\r\\e"},
                    TSpelling{"OtherControlsInHex", "\x01\x1f\x7f"s + '\0', "\\x01\\x1f\\x7f\\x00"},
                    TSpelling{"BackslashDoubled", "\\e\\", "\\\\e\\\\"}, TSpelling{"SpaceAndTildeKept", " ~", " ~"},
                    // U+0080 to U+009F: CSI, OSC and ST among them. U+00A0 is the first kept.
                    TSpelling{"C1ControlsSpelledByteByByte", "\xc2\x80\xc2\x9b\xc2\x9f",
                              "\\xc2\\x80\\xc2\\x9b\\xc2\\x9f"},
                    TSpelling{"FirstCharacterAfterTheC1Controls", "\xc2\xa0", "\xc2\xa0"},
                    // Valid characters of two, three and four bytes, the last of Unicode among them.
                    TSpelling{"CharactersKept", "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf",
                              "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"},
                    // A lenient terminal would read ESC and CSI in these overlong forms.
                    TSpelling{"OverlongForms", "\xc0\x9b\xc1\xbf\xe0\x80\x9b\xf0\x80\x80\x9b",
                              "\\xc0\\x9b\\xc1\\xbf\\xe0\\x80\\x9b\\xf0\\x80\\x80\\x9b"},
                    TSpelling{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
                    TSpelling{"BeyondTheLastCharacter", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
                    TSpelling{"BytesUtf8NeverUses", "\xf5\xfe\xff", "\\xf5\\xfe\\xff"},
                    TSpelling{"ContinuationAlone",
                              "\x80"
                              "a",
                              "\\x80a"},
                    // A character cut short by the text's end or by a byte that continues nothing.
                    TSpelling{"CutShortAtTheEnd", "a\xf0\x9f\x98", "a\\xf0\\x9f\\x98"},
                    TSpelling{"CutShortByAnotherCharacter",
                              "\xe2\x82"
                              "a\xc3\xa4",
                              "\\xe2\\x82a\xc3\xa4"}),
    TCaseName());

} // namespace
