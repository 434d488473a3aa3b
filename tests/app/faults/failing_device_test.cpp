// A device that fails while the delivery is flushed, and later works again:
// the system reports a failed write once, and then counts the pages it
// could not write as clean, so a later flush succeeds with the data never on
// the device. The run that sees the failure keeps the old version and sets
// the delivery aside; no later run installs it. Shown on ext4 in an image on
// a loop device, whose image file lies on a tmpfs that fills and is freed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include "image_file_system.h"
#include "scratch.h"
#include "start_record.h"
#include "upgrade_folder.h"

namespace {

namespace fs = std::filesystem;

// Blocks of a page each: the loop device reports a write whose first page
// found room as done, even where the pages after it found none.
const TFileSystemKind Ext4 = {"ext4", "64M", {"mkfs.ext4", "-q", "-b", "4096"}, {}, "commit=60", {}, "", true, true};

TRunOptions RecordingTo(const fs::path &record) {
  TRunOptions options;
  options.Environment = EnvironmentRecordingTo(record);
  return options;
}

std::string Describe(const std::string &held) {
  return held == OldVersion()   ? "the old version"
         : held == NewVersion() ? "the new version"
         : held.find_first_not_of('\0') == std::string::npos
             ? std::to_string(held.size()) + " zero bytes"
             : std::to_string(held.size()) + " bytes of neither version";
}

class FailingDevice : public ::testing::Test {
protected:
  void SetUp() override {
    if (const std::string why = WhyNoLoopDevice(); !why.empty())
      GTEST_SKIP() << why;
    FTmpfs.emplace(FScratch / "tmpfs", "96M");
    MakeFileSystem(Ext4, Image());
    // Every block is given room in the tmpfs, and then those that the file
    // system does not use are freed: only its new data has nowhere to go
    // once the tmpfs is full, never its own records and journal.
    Must({"fallocate", "--length", Ext4.ImageSize, Image().string()});
    FMounted.emplace(Image(), FScratch / "mnt", Ext4.MountOptions);
    fs::copy_file(UtilityPath, Dir() / "Varnica_Upgrade_Utility.exe");
    WriteFile(Dir() / "Varnica.exe", OldVersion(), 0755);
    PutOnTheDevice();
    Must({"fstrim", Dir().string()});
  }

  void PutOnTheDevice() const {
    const int dir = open(Dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_NE(dir, -1);
    EXPECT_EQ(syncfs(dir), 0);
    close(dir);
  }

  fs::path Image() const { return FTmpfs->Dir() / "device.img"; }
  fs::path Dir() const { return FMounted->Dir(); }

  TRunResult RunUtility(const std::string &record) const {
    return ::Run({(Dir() / "Varnica_Upgrade_Utility.exe").string()}, RecordingTo(FScratch / record));
  }

  // What the device holds at `name`, once the file system has let go of
  // everything it kept in memory.
  std::string OnTheDevice(const std::string &name) {
    FMounted.reset();
    FMounted.emplace(Image(), FScratch / "mnt", Ext4.MountOptions);
    std::error_code ignored;
    return fs::exists(fs::symlink_status(Dir() / name, ignored)) ? ReadFile(Dir() / name) : TUpgradeFolder::Nothing;
  }

  TScratchDir FScratch;
  std::optional<TSmallTmpfs> FTmpfs;
  std::optional<TMountedImage> FMounted;
};

TEST_F(FailingDevice, KeepsTheOldVersionAndNoLaterRunInstallsTheUnwrittenDelivery) {
  FTmpfs->Fill();
  WriteFile(Dir() / "Varnica.new", NewVersion(), 0755);

  const TRunResult failing = RunUtility("record-while-failing");
  const std::string programPath = (Dir() / "Varnica.exe").string();
  ASSERT_EQ(failing.StandardError, NoticeLine(TNotice::OldVersionNotDeleted, programPath)) << "the device did not fail";
  EXPECT_EQ(ReadFile(Dir() / "Varnica.new.unwritten"), NewVersion()) << "the delivery was not set aside";
  FTmpfs->Free();

  const TRunResult later = RunUtility("record-later");

  EXPECT_EQ(later.StandardError, NoticeLine(TNotice::NewVersionMissing, (Dir() / "Varnica.new").string()));
  EXPECT_EQ(later.ExitStatus, 0);
  EXPECT_EQ(Describe(OnTheDevice("Varnica.exe")), "the old version");
  EXPECT_FALSE(fs::exists(FScratch / "record-later")) << "a version was started";
}

} // namespace
