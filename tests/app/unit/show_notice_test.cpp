#include <gtest/gtest.h>

#include "ShowNotice.h"

#include <utility>

namespace {

struct TBoxCall {
  HWND Owner = nullptr;
  std::string Text;
  std::string Caption;
  UINT Style = 0;
} LastCall;

int BoxResult = IDOK;

} // namespace

// Stands in for the desktop box, which the tests of the built utility show.
int MessageBoxA(HWND owner, const char *text, const char *caption, UINT style) noexcept {
  LastCall = {owner, text, caption, style};
  return BoxResult;
}

namespace {

struct TStyle {
  UINT Given;
  UINT Passed;
};

class NoticeStyle : public ::testing::TestWithParam<TStyle> {};

TEST_P(NoticeStyle, IsAlwaysTaskModal) {
  ShowNotice(nullptr, "text", "Software Update", GetParam().Given);
  EXPECT_EQ(LastCall.Style, GetParam().Passed);
}

INSTANTIATE_TEST_SUITE_P(Styles, NoticeStyle,
                         ::testing::Values(TStyle{0x30, 0x2030}, TStyle{0x2030, 0x2030}, TStyle{0x10, 0x2010},
                                           TStyle{0x0, 0x2000}));

// A box that could not be shown gives 0; Wine's gives -1.
TEST(Notice, PassesItsTextAndCaptionUnchangedAndReturnsTheButtonOrZero) {
  for (const auto &[result, returned] : {std::pair{IDOK, IDOK}, std::pair{0, 0}, std::pair{-1, 0}}) {
    BoxResult = result;
    EXPECT_EQ(ShowNotice(nullptr, "100% sure: '%s'", "Software Update", 0x30), returned);
    EXPECT_EQ(LastCall.Owner, nullptr);
    EXPECT_EQ(LastCall.Text, "100% sure: '%s'");
    EXPECT_EQ(LastCall.Caption, "Software Update");
  }
}

} // namespace
