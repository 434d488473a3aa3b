#include <gtest/gtest.h>

#include <string>

#include "application.h"
#include "case_name.h"

namespace {

struct TFullStopCase {
  const char *Name;
  std::string Message;
  std::string Shown;
};

void PrintTo(const TFullStopCase &c, std::ostream *os) { *os << c.Name; }

class ErrorBoxTextTest : public testing::TestWithParam<TFullStopCase> {};

TEST_P(ErrorBoxTextTest, AddsFullStopOnlyAfterWhatSortsAboveOne) {
  EXPECT_EQ(ErrorBoxText(GetParam().Message), GetParam().Shown);
}

// The boundary is the byte order around '.' (0x2E): '-' just below it stays,
// '/' just above it gets a full stop, and bytes above 0x7F compare unsigned.
INSTANTIATE_TEST_SUITE_P(
    Endings, ErrorBoxTextTest,
    testing::Values(TFullStopCase{"Letter", "Not enough timers available", "Not enough timers available."},
                    TFullStopCase{"Digit", "Error 42", "Error 42."},
                    TFullStopCase{"FullStop", "Resource not found.", "Resource not found."},
                    TFullStopCase{"ExclamationMark", "Stop!", "Stop!"},
                    TFullStopCase{"ClosingParenthesis", "Failed (code 5)", "Failed (code 5)"},
                    TFullStopCase{"Space", "Trailing ", "Trailing "},
                    TFullStopCase{"HyphenJustBelowFullStop", "dash-", "dash-"},
                    TFullStopCase{"SlashJustAboveFullStop", "C:/", "C:/."}, TFullStopCase{"LoneFullStop", ".", "."},
                    TFullStopCase{"Empty", "", ""}, TFullStopCase{"NonAsciiLastByte", "Caf\xC3\xA9", "Caf\xC3\xA9."}),
    TCaseName());

} // namespace
