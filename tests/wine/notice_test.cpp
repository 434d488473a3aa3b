// The notice box under Wine as the design has it: task-modal, so that the
// utility's own windows take no input while it is open; the start's notice for
// a program that has gone; and, where no box can be shown or seen, the
// notice on standard error, on a line ended as Windows ends lines.

#include <gtest/gtest.h>

#include <filesystem>

#include "folder_watch.h"
#include "run.h"
#include "wine_folder.h"

using namespace std::chrono_literals;

namespace {

TEST(NoticeUnderWine, DisablesTheUtilitysOwnWindowsWhileItIsOpen) {
  const TWineFolder folder; // no Varnica.new: notice 1

  const TNoticeRun run = folder.RunReadingNotice();

  ExpectNotice(run, TNotice::NewVersionMissing, folder.NewVersionPath());
  ASSERT_TRUE(run.Box.has_value());
  EXPECT_NE(run.Box->ThreadWindows.find("[TApplication:disabled]"), std::string::npos)
      << "the application window, seen from the box's thread: " << run.Box->ThreadWindows;
  EXPECT_EQ(run.Box->ThreadWindows.find(":enabled]"), std::string::npos)
      << "a window of the utility took input while the notice was open: " << run.Box->ThreadWindows;
}

// Wine renames in its wineserver, and the utility then flushes the folder:
// every flush of the utility is held up, and the new version is removed
// while the folder's flush waits, before the start looks for it. Not at the
// rename itself: the wineserver looks the new name up again after it, and
// reports a rename whose name has gone by then as failed.
TEST(NoticeUnderWine, AProgramGoneBetweenTheRenameAndTheStartGivesNoticeSix) {
  const TWineFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  TFolderWatch watch(folder.Dir(), IN_MOVED_TO | IN_OPEN);

  const TNoticeRun run = folder.RunReadingNotice(
      [&](const TWineProcess &) {
        EXPECT_TRUE(watch.NextEvent("Varnica.exe", IN_MOVED_TO, 60s).has_value())
            << "the new version never took its name";
        EXPECT_TRUE(watch.NextEvent("", IN_OPEN, 60s).has_value()) << "the folder was not flushed after the rename";
        std::filesystem::remove(folder.Program());
      },
      {"/usr/bin/strace", "-f", "-o", "/dev/null", "-e", "trace=fsync,fdatasync", "-e",
       "inject=fsync,fdatasync:delay_exit=2000000"});

  ExpectNotice(run, TNotice::PathNotFound, folder.ProgramPath());
  EXPECT_EQ(folder.Holds("Varnica.exe"), TWineFolder::Nothing);
  EXPECT_EQ(folder.Holds("Varnica.new"), TWineFolder::Nothing);
  EXPECT_FALSE(std::filesystem::exists(folder.Record())) << "a version was started";
}

// Without a display Wine's MessageBoxA fails at once, as Windows' does where
// there is no desktop to show a box on. The run has a Wine prefix and
// wineserver of its own: a desktop that a program without a display started
// would leave the boxes of the shared session's later programs unshown.
TEST(NoticeUnderWine, GoesToStandardErrorWhereNoBoxCanBeShown) {
  const TWineFolder folder; // no Varnica.new: notice 1
  TRunOptions withoutDisplay;
  withoutDisplay.Environment = EnvironmentWithoutDisplay();
  for (const std::string &entry : {"WINEPREFIX=" + (folder.Scratch() / "prefix").string(),
                                   std::string("WINEDEBUG=-all"), std::string("WINEDLLOVERRIDES=mscoree,mshtml=")})
    withoutDisplay.Environment.push_back(entry);
  withoutDisplay.WorkingDirectory = folder.Scratch().Path();
  withoutDisplay.Timeout = 300s;
  ASSERT_EQ(::Run({WINE_LOADER, "wineboot", "--init"}, withoutDisplay).ExitStatus, 0) << "no Wine prefix could be made";

  const TRunResult run = ::Run(WineCommand(folder.Utility()), withoutDisplay);
  ::Run({WINESERVER, "-k"}, withoutDisplay);

  EXPECT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.StandardError, NoticeLine(TNotice::NewVersionMissing, folder.NewVersionPath(), "\r\n"));
}

// A service's window station is one that nobody sees. A box there is never
// closed, under Wine as under Windows, and the run would wait for ever (and
// hold the folder's lock): no box is tried there.
TEST(NoticeUnderWine, GoesToStandardErrorFromAWindowStationThatNobodySees) {
  const TWineFolder folder; // no Varnica.new: notice 1
  const std::filesystem::path errors = folder.Scratch() / "standard error";

  TWineProcess launcher(WineCommand(ServiceStationLauncherPath, {WindowsPath(folder.Utility()), WindowsPath(errors)}),
                        WineEnvironment(), folder.Scratch().Path());

  EXPECT_EQ(launcher.Wait(), 0) << "the run did not end with status 0 within a minute";
  EXPECT_EQ(ReadFile(errors), NoticeLine(TNotice::NewVersionMissing, folder.NewVersionPath(), "\r\n"));
}

// The error box follows the notice there: a lock file that leads into a
// folder that is not there cannot be made, waiting would not change that,
// and the run ends with the error box's text on standard error.
TEST(ErrorBoxUnderWine, GoesToStandardErrorFromAWindowStationThatNobodySees) {
  const TWineFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  std::filesystem::create_symlink(folder.Scratch() / "gone" / "lock", folder.Dir() / "Varnica_Upgrade_Utility.lock");
  const std::filesystem::path errors = folder.Scratch() / "standard error";

  TWineProcess launcher(WineCommand(ServiceStationLauncherPath, {WindowsPath(folder.Utility()), WindowsPath(errors)}),
                        WineEnvironment(), folder.Scratch().Path());

  EXPECT_EQ(launcher.Wait(), 0) << "the run did not end with status 0 within a minute";
  const std::string line = ReadFile(errors);
  const std::string start = "Varnica Upgrade Utility: The upgrade folder's lock '" + WindowsPath(folder.Dir()) +
                            "\\Varnica_Upgrade_Utility.lock' cannot be had: ";
  EXPECT_EQ(line.substr(0, start.size()), start);
  EXPECT_TRUE(line.ends_with(".\r\n")) << line;
  EXPECT_EQ(folder.Holds("Varnica.exe"), OldVersionHeld);
  EXPECT_EQ(folder.Holds("Varnica.new"), NewVersionHeld);
}

} // namespace
