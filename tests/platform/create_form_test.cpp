#include <gtest/gtest.h>

#include "application.h"
#include "exceptions.h"
#include "probe_form.h"
#include "running_timers.h"

namespace {

// A form that builds from its description, timer included, and then raises
// in its constructor's body, as the utility's form does when its work fails.
template <class TRaise> class TRaisingForm : public TProbeForm {
public:
  static inline TRaisingForm *Reference = nullptr;
  static inline bool StoredBeforeConstruction = false;

  explicit TRaisingForm(TComponent *Owner) : TProbeForm(Owner, "TThrowing") {
    StoredBeforeConstruction = Reference == this;
    TRaise::Raise();
  }
};

struct TRaisesException {
  using TError = Exception;
  [[noreturn]] static void Raise() { throw EOutOfResources("Not enough timers available"); }
  static void ExpectPassedOn(const TError &error) { EXPECT_EQ(error.Message, "Not enough timers available"); }
};

struct TRaisesOther {
  using TError = int;
  [[noreturn]] static void Raise() { throw 42; }
  static void ExpectPassedOn(const TError &error) { EXPECT_EQ(error, 42); }
};

class TBuildingForm : public TProbeForm {
public:
  explicit TBuildingForm(TComponent *Owner) : TProbeForm(Owner, "TForm1") {}
};

class CreateFormTest : public testing::Test {
protected:
  void SetUp() override { Application->MainForm = nullptr; }
  void TearDown() override { Application->MainForm = nullptr; }
};

template <class TRaise> class CreateRaisingFormTest : public CreateFormTest {};

using TRaises = testing::Types<TRaisesException, TRaisesOther>;
TYPED_TEST_SUITE(CreateRaisingFormTest, TRaises);

// The sanitizer build reports the form's memory and its timer if either
// survives the failed construction.
TYPED_TEST(CreateRaisingFormTest, ClearsReferencePassesErrorOnAndFreesTheForm) {
  using TForm = TRaisingForm<TypeParam>;
  try {
    Application->CreateForm(TForm::Reference);
    ADD_FAILURE() << "the error did not pass on";
  } catch (const typename TypeParam::TError &error) {
    TypeParam::ExpectPassedOn(error);
  }
  EXPECT_TRUE(TForm::StoredBeforeConstruction);
  EXPECT_EQ(TForm::Reference, nullptr);
  EXPECT_EQ(Application->MainForm, nullptr);
  EXPECT_TRUE(Application->Components().empty());
  EXPECT_EQ(RunningTimers(), 0u);
}

TEST_F(CreateFormTest, FormThatBuildsBecomesTheMainFormOwnedByTheApplication) {
  TBuildingForm *form = nullptr;
  Application->CreateForm(form);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->Name, "Form1");
  EXPECT_EQ(form->Owner(), Application);
  EXPECT_EQ(Application->MainForm, form);
  delete form;
}

TEST_F(CreateFormTest, LaterFormLeavesTheMainFormAsItWas) {
  TBuildingForm *first = nullptr;
  TBuildingForm *second = nullptr;
  Application->CreateForm(first);
  Application->CreateForm(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(Application->MainForm, first);
  delete second;
  delete first;
}

} // namespace
