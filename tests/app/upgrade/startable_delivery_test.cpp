// What the utility does to make the delivered file startable, and where it
// stops: a delivery that the utility's user may not read and execute, even
// after execute has been granted where it may be, is not ready, and the old
// version stays, as on Windows, where opening for execute fails then. Where
// execute is granted, file capabilities go, as set-id bits do, so that no
// reader gains a capability program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "upgrade_folder.h"
#include "users.h"

namespace fs = std::filesystem;

namespace {

const char Setcap[] = "/usr/sbin/setcap";
const char Getcap[] = "/usr/sbin/getcap";

void SetMode(const fs::path &path, unsigned mode) { fs::permissions(path, fs::perms(mode)); }

// A folder whose entries belong to `user`, with the old version, and a place
// where the processes of that user may record their start.
class TFolderOfAUser {
public:
  explicit TFolderOfAUser(uid_t user) : FUser(user) {
    fs::permissions(Folder.Scratch().Path(), fs::perms(0755));
    fs::create_directory(Run);
    Folder.PlaceOldVersion();
    GiveTo(user, Folder.Dir());
    GiveTo(user, Run);
  }

  // The new version, of `owner` and `group`; a change of owner would drop
  // set-id bits, so the mode comes after it.
  void Deliver(unsigned mode, uid_t owner, gid_t group) const {
    Folder.DeliverNewVersion();
    GiveEntryTo(owner, Folder.NewVersionPath(), group);
    SetMode(Folder.NewVersionPath(), mode);
  }
  void Deliver(unsigned mode) const { Deliver(mode, FUser, FUser); }

  // Runs the utility as the folder's user, with `groups` as its own.
  TRunResult RunUtility(const std::vector<gid_t> &groups = {}) const {
    TRunOptions options;
    options.Environment = EnvironmentRecordingTo(Record);
    return ::Run(Joined(As(FUser, groups), {Folder.Utility().string()}), options);
  }

  const TUpgradeFolder Folder;
  const fs::path Run = Folder.Scratch() / "run";
  const fs::path Record = Run / "record";

private:
  uid_t FUser;
};

// --- Not startable by the utility's user: the old version stays -----------

struct TNotStartable {
  const char *Name;
  uid_t UtilityUser;      // who runs it, and owns the folder
  bool SharedGroupFolder; // the folder is 2775, the utility's user one of its group
  uid_t DeliveryOwner;
  unsigned DeliveryMode;
};

void PrintTo(const TNotStartable &delivery, std::ostream *out) { *out << delivery.Name; }

class NotStartable : public ::testing::TestWithParam<TNotStartable> {};

TEST_P(NotStartable, IsNoDeliveryAndNoticeTwoKeepsTheOldVersionWithNothingChanged) {
  const TNotStartable &delivery = GetParam();
  const TFolderOfAUser scene(delivery.UtilityUser);
  const TUpgradeFolder &folder = scene.Folder;
  if (delivery.SharedGroupFolder) {
    GiveEntryTo(delivery.UtilityUser, folder.Dir(), SharedGroup);
    SetMode(folder.Dir(), 02775);
  }
  scene.Deliver(delivery.DeliveryMode, delivery.DeliveryOwner,
                delivery.SharedGroupFolder ? SharedGroup : delivery.DeliveryOwner);
  const auto before = Snapshot(folder.Dir());

  const TRunResult run =
      scene.RunUtility(delivery.SharedGroupFolder ? std::vector<gid_t>{SharedGroup} : std::vector<gid_t>{});

  EXPECT_EQ(run.StandardError, NoticeLine(TNotice::OldVersionNotDeleted, folder.ProgramPath()));
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(Snapshot(folder.Dir()), before);
  EXPECT_FALSE(fs::exists(scene.Record)) << "something was started";
}

INSTANTIATE_TEST_SUITE_P(Deliveries, NotStartable,
                         ::testing::Values(
                             // The utility may not change the mode of another member's file.
                             TNotStartable{"AnotherGroupMembersFileInASharedFolder", Owner, true, OtherUser, 0664},
                             TNotStartable{"RootsFileInAUsersFolder", Owner, false, Root, 0644},
                             TNotStartable{"WriteOnlyFileOfItsOwnUser", Owner, false, Owner, 0200},
                             // Root may read anything, but execute only what someone may execute.
                             TNotStartable{"WriteOnlyFileUnderRoot", Root, false, Root, 0200},
                             TNotStartable{"FileNobodyMayUseUnderRoot", Root, false, Root, 0000}),
                         [](const auto &info) { return std::string(info.param.Name); });

// --- File capabilities ------------------------------------------------------

void SetCapability(const fs::path &path) {
  const TRunResult set = ::Run({Setcap, "cap_net_raw=ep", path.string()});
  if (!set.Exited || set.ExitStatus != 0)
    GTEST_SKIP() << "no file capabilities here: " << set.StandardError;
}

bool HasCapabilities(const fs::path &path) { return !::Run({Getcap, path.string()}).StandardOutput.empty(); }

struct TCapabilityCase {
  const char *Name;
  uid_t UtilityUser; // who runs it, and owns the folder and the delivery
  unsigned DeliveredMode;
  unsigned StartedMode;
  bool CapabilityKept;
};

void PrintTo(const TCapabilityCase &delivery, std::ostream *out) { *out << delivery.Name; }

class DeliveredWithACapability : public ::testing::TestWithParam<TCapabilityCase> {};

TEST_P(DeliveredWithACapability, LosesItWhereExecuteIsGranted) {
  const TCapabilityCase &delivery = GetParam();
  const TFolderOfAUser scene(delivery.UtilityUser);
  const TUpgradeFolder &folder = scene.Folder;
  scene.Deliver(delivery.DeliveredMode);
  SetCapability(folder.NewVersionPath());
  if (testing::Test::IsSkipped())
    return;

  const TRunResult run = scene.RunUtility();

  EXPECT_EQ(run.StandardError, "");
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(folder.Held("Varnica.exe"), NewVersion());
  EXPECT_EQ(ReadStartRecord(scene.Record).Arguments, std::vector<std::string>{folder.ProgramPath()});
  EXPECT_EQ(folder.Mode("Varnica.exe"), delivery.StartedMode);
  EXPECT_EQ(HasCapabilities(folder.ProgramPath()), delivery.CapabilityKept);
}

// The owner of a file may not remove its capabilities outright; the
// utility's user owns the delivery in the second case.
INSTANTIATE_TEST_SUITE_P(Deliveries, DeliveredWithACapability,
                         ::testing::Values(TCapabilityCase{"GrantedByRoot", Root, 0644, 0755, false},
                                           TCapabilityCase{"GrantedByTheOwner", Owner, 0644, 0755, false},
                                           TCapabilityCase{"ExecutableAlready", Root, 0755, 0755, true}),
                         [](const auto &info) { return std::string(info.param.Name); });

// Where the capability cannot be dropped, execute is not granted, and the
// delivery is not ready.
TEST(CapabilityThatStays, KeepsTheDeliveryUnexecutableAndTheOldVersion) {
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion(0644);
  SetCapability(folder.NewVersionPath());
  if (testing::Test::IsSkipped())
    return;
  const auto before = Snapshot(folder.Dir());

  const TTracedRun traced = folder.RunTraced({"-e", "inject=fchown:error=EPERM"});

  EXPECT_EQ(traced.Result.StandardError, NoticeLine(TNotice::OldVersionNotDeleted, folder.ProgramPath()));
  EXPECT_EQ(Snapshot(folder.Dir()), before);
  EXPECT_TRUE(HasCapabilities(folder.NewVersionPath()));
}

} // namespace
