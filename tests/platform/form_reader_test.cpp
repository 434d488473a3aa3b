#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "application.h"
#include "case_name.h"
#include "exceptions.h"
#include "form_icon.h"
#include "probe_form.h"
#include "running_timers.h"

namespace {

std::vector<std::byte> FileBytes(const char *path) {
  std::ifstream file(path, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::vector<std::byte> bytes(text.size());
  std::transform(text.begin(), text.end(), bytes.begin(), [](char c) { return static_cast<std::byte>(c); });
  return bytes;
}

class RealFormTest : public testing::Test {
protected:
  TProbeForm Form{nullptr, "TForm1"};
};

TEST_F(RealFormTest, SetsThePropertiesOfTheDesign) {
  EXPECT_EQ(Form.Name, "Form1");
  EXPECT_EQ(Form.Left, 1383);
  EXPECT_EQ(Form.Top, 441);
  EXPECT_EQ(Form.ClientWidth, 554);
  EXPECT_EQ(Form.ClientHeight, 164);
  EXPECT_EQ(Form.BorderStyle, "bsSingle");
  EXPECT_EQ(Form.BorderIcons, std::vector<std::string>{"biSystemMenu"});
  EXPECT_EQ(Form.Caption, "Varnica - Upgrade Utility");
  EXPECT_EQ(Form.Color, "clBtnFace");
  EXPECT_EQ(Form.Font.Charset, "DEFAULT_CHARSET");
  EXPECT_EQ(Form.Font.Color, "clWindowText");
  EXPECT_EQ(Form.Font.Height, -11);
  EXPECT_EQ(Form.Font.Name, "MS Sans Serif");
  EXPECT_TRUE(Form.Font.Style.empty());
  EXPECT_FALSE(Form.OldCreateOrder);
  EXPECT_EQ(Form.PixelsPerInch, 96);
  EXPECT_EQ(Form.TextHeight, 13);
  EXPECT_EQ(Form.Position, "poDesigned");
  EXPECT_FALSE(Form.Visible);
}

TEST_F(RealFormTest, IconIsTheApplicationIcon) {
  const std::vector<std::byte> icon = FileBytes(TESTS_SOURCE_DIR "/../app/Varnica.ico");
  ASSERT_FALSE(icon.empty());
  EXPECT_TRUE(std::ranges::equal(Form.Icon, FormIconOf(icon)));
}

TEST_F(RealFormTest, CreatesTheTimerOwnedByTheFormAndBindsItsField) {
  ASSERT_NE(Form.Timer, nullptr);
  EXPECT_EQ(Form.Timer->Name, "UPG_Timer");
  EXPECT_EQ(Form.Timer->Owner(), &Form);
  EXPECT_EQ(Form.Components(), std::vector<TComponent *>{Form.Timer});
  EXPECT_EQ(Form.Timer->Interval(), 100u);
  EXPECT_TRUE(Form.Timer->Enabled());
  EXPECT_EQ(RunningTimers(), 1u) << "the bound timer runs";
  EXPECT_EQ(Form.Timer->Left, 508);
  EXPECT_EQ(Form.Timer->Top, 8);
}

TEST_F(RealFormTest, TicksOfTheTimerCallTheBoundMethod) {
  EXPECT_TRUE(Form.TickSenders.empty());
  Application->HandleMessage();
  EXPECT_EQ(Form.TickSenders, std::vector<TObject *>{Form.Timer});
}

// A description that cannot be read, and what the reader must say about it.
struct TReadFailure {
  const char *Name;
  const char *ClassName;
  std::function<void(const std::function<void()> &)> ExpectRaised;
};

void PrintTo(const TReadFailure &failure, std::ostream *os) { *os << failure.Name; }

template <class TError> std::function<void(const std::function<void()> &)> Raises(std::string message) {
  return [message](const std::function<void()> &read) {
    try {
      read();
      ADD_FAILURE() << "nothing was raised";
    } catch (const TError &error) {
      EXPECT_EQ(error.Message, message);
    } catch (...) {
      ADD_FAILURE() << "an error of another class was raised";
    }
  };
}

class FormReadFailureTest : public testing::TestWithParam<TReadFailure> {};

// The components made before the failure, a running timer among them, are
// freed with the half-built form: the sanitizer build reports any leak, and
// a timer left behind would still hold its descriptor.
TEST_P(FormReadFailureTest, RaisesTheRightErrorAndLeavesNothingBehind) {
  const char *className = GetParam().ClassName;
  GetParam().ExpectRaised([className] { TProbeForm form(nullptr, className); });
  EXPECT_EQ(RunningTimers(), 0u);
  Application->ProcessMessages();
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, FormReadFailureTest,
    testing::Values(
        TReadFailure{"ResourceMissing", "TXyz", Raises<EResNotFound>("Resource TXYZ not found")},
        TReadFailure{"Malformed", "TMalformed",
                     Raises<EReadError>("Invalid form description TMALFORMED, line 3: '=' expected")},
        TReadFailure{"UnknownProperty", "TUnknownProperty",
                     Raises<EReadError>("Error reading UnknownProperty.Colour: Property Colour does not exist")},
        TReadFailure{"WrongValueKind", "TWrongValueKind",
                     Raises<EReadError>("Error reading Timer.Interval: Invalid property value")},
        TReadFailure{"ValueOutOfSet", "TValueOutOfSet",
                     Raises<EReadError>("Error reading ValueOutOfSet.BorderStyle: Invalid property value bsRounded")},
        TReadFailure{"UnknownHandler", "TUnknownHandler",
                     Raises<EReadError>("Error reading Timer.OnTimer: Method NoSuchHandler does not exist")},
        TReadFailure{"UnknownClass", "TUnknownClass", Raises<EClassNotFound>("Class TButton not found")},
        TReadFailure{"ComponentWithoutField", "TFieldMissing",
                     Raises<EReadError>("Field FieldMissing.Stray does not exist")},
        TReadFailure{"FieldOfOtherClass", "TFieldOfOtherClass",
                     Raises<EReadError>("Field FieldOfOtherClass.Misfit is not a TTimer")},
        TReadFailure{"RootClassMismatch", "TClassMismatch",
                     Raises<EReadError>("Form description TCLASSMISMATCH is for TSomeOtherForm, not TClassMismatch")}),
    TCaseName());

} // namespace
