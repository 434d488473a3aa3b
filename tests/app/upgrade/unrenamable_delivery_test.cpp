// A delivery that may not be renamed, as an immutable or append-only file
// may not: removing the old version first would leave no Varnica.exe at all.
// Such a delivery is not ready, and the old version stays.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "upgrade_folder.h"

namespace {

struct TFileAttribute {
  const char *Name;
  const char *Flag; // as chattr takes it
};

void PrintTo(const TFileAttribute &attribute, std::ostream *out) { *out << attribute.Name; }

// The attribute is given for the test and taken again, so that the scratch
// folder can go; true where the file system keeps it.
class TGivenAttribute {
public:
  TGivenAttribute(const std::string &path, const char *flag) : FPath(path), FFlag(flag) {
    FGiven = Run({"/usr/bin/chattr", std::string("+") + FFlag, FPath}).ExitStatus == 0;
  }
  ~TGivenAttribute() {
    if (FGiven)
      Run({"/usr/bin/chattr", std::string("-") + FFlag, FPath});
  }
  TGivenAttribute(const TGivenAttribute &) = delete;
  TGivenAttribute &operator=(const TGivenAttribute &) = delete;
  bool Given() const { return FGiven; }

private:
  std::string FPath;
  const char *FFlag;
  bool FGiven = false;
};

class UnrenamableDelivery : public ::testing::TestWithParam<TFileAttribute> {};

TEST_P(UnrenamableDelivery, KeepsTheOldVersionWithTheNoticeOfAFailedRemoval) {
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  const TGivenAttribute attribute(folder.NewVersionPath(), GetParam().Flag);
  if (!attribute.Given())
    GTEST_SKIP() << "the scratch folder's file system keeps no such attribute, or this user may not give it";

  const TRunResult run = folder.RunUtility();

  EXPECT_EQ(run.StandardError, NoticeLine(TNotice::OldVersionNotDeleted, folder.ProgramPath()));
  EXPECT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_TRUE(folder.Held("Varnica.exe") == OldVersion()) << "the old version was not kept";
  EXPECT_TRUE(folder.Held("Varnica.new") == NewVersion()) << "the delivery was not kept";
}

INSTANTIATE_TEST_SUITE_P(Attributes, UnrenamableDelivery,
                         ::testing::Values(TFileAttribute{"Immutable", "i"}, TFileAttribute{"AppendOnly", "a"}),
                         [](const auto &info) { return std::string(info.param.Name); });

} // namespace
