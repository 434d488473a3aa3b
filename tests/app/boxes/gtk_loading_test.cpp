// GTK is the only heavy thing the utility may use, and only for a box: the
// executable does not link it, and an upgrade that shows no box never loads
// it, even with a display at hand.
#include <gtest/gtest.h>

#include "display_suite.h"
#include "run.h"
#include "scratch.h"
#include "start_record.h"
#include "upgrade_folder.h"
#include "utility_runs.h"

namespace fs = std::filesystem;

namespace {

bool Names(const std::string &text, const std::string &library) { return text.find(library) != std::string::npos; }

TEST(BoxGtkLinking, ExecutableDoesNotLinkGtkOrItsLibraries) {
  const TRunResult ldd = ::Run({"/usr/bin/ldd", UtilityPath.string()});
  ASSERT_EQ(ldd.ExitStatus, 0) << ldd.StandardError;
  ASSERT_TRUE(Names(ldd.StandardOutput, "libc.so")) << ldd.StandardOutput;
  for (const char *library : {"libgtk", "libgdk", "libglib", "libgobject"})
    EXPECT_FALSE(Names(ldd.StandardOutput, library)) << library << " in\n" << ldd.StandardOutput;
}

class BoxGtkLoading : public TDisplaySuite<> {
protected:
  TScratchDir Scratch;
};

TEST_F(BoxGtkLoading, SuccessfulUpgradeWithADisplayNeverOpensGtk) {
  const fs::path utility = Scratch.InstallUtility("app");
  fs::copy_file(FakeVarnicaPath, Scratch / "app/Varnica.new");
  const fs::path trace = Scratch / "openat.trace";
  const fs::path record = Scratch / "start.record";
  TRunOptions options;
  options.Environment = Server->Environment();
  options.Environment.push_back(std::string(StartRecordVariable) + "=" + record.string());

  const TRunResult result = ::Run(UnderStrace({"-f", "-e", "trace=openat", "-o", trace.string()}, utility), options);

  ASSERT_EQ(result.ExitStatus, 0);
  EXPECT_EQ(result.StandardError, "");
  ASSERT_FALSE(ReadStartRecord(record).Arguments.empty()) << "the new version was not started";
  EXPECT_EQ(Scratch.Entries("app"), (std::vector<std::string>{"Varnica.exe", "Varnica_Upgrade_Utility.exe"}));
  const std::string opened = ReadFile(trace);
  ASSERT_TRUE(Names(opened, "libc.so")) << "the trace saw no library being opened";
  EXPECT_FALSE(Names(opened, "libgtk")) << opened;
}

// Where the environment names no display that GTK could connect to, the
// notice is written on standard error at once: neither a process for the
// box nor GTK is started to learn that none can be shown.
struct TNoDisplay {
  const char *Name;
  std::vector<std::string> Set; // besides a runtime folder of the run's own, empty
  bool WithoutRuntimeFolder = false;
};

void PrintTo(const TNoDisplay &scene, std::ostream *out) { *out << scene.Name; }

class NoticeWithoutDisplay : public ::testing::TestWithParam<TNoDisplay> {};

TEST_P(NoticeWithoutDisplay, IsWrittenWithoutAProcessForTheBoxOrGtk) {
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  const fs::path runtime = folder.Scratch() / "runtime";
  fs::create_directory(runtime);
  const fs::path trace = folder.Scratch() / "trace";
  TRunOptions options;
  for (const std::string &entry : EnvironmentWithoutDisplay())
    if (entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 && entry.rfind("WAYLAND_SOCKET=", 0) != 0 &&
        entry.rfind("GDK_BACKEND=", 0) != 0)
      options.Environment.push_back(entry);
  if (!GetParam().WithoutRuntimeFolder)
    options.Environment.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  options.Environment.insert(options.Environment.end(), GetParam().Set.begin(), GetParam().Set.end());

  const TRunResult result =
      ::Run(UnderStrace({"-f", "-e", "trace=openat,clone,clone3,fork,vfork", "-o", trace.string()}, folder.Utility()),
            options);

  EXPECT_EQ(result.StandardError, NoticeLine(TNotice::NewVersionMissing, folder.NewVersionPath()));
  const std::string calls = ReadFile(trace);
  ASSERT_TRUE(Names(calls, "libc.so")) << "the trace saw no library being opened";
  EXPECT_FALSE(Names(calls, "libgtk")) << calls;
  EXPECT_FALSE(Names(calls, "clone") || Names(calls, "fork(")) << calls;
}

INSTANTIATE_TEST_SUITE_P(
    Environments, NoticeWithoutDisplay,
    ::testing::Values(TNoDisplay{"NoneNamed", {}}, TNoDisplay{"WaylandSocketNotThere", {"WAYLAND_DISPLAY=wayland-7"}},
                      TNoDisplay{"WaylandSocketOutsideAnyRuntimeFolder", {"WAYLAND_DISPLAY=wayland-0"}, true},
                      TNoDisplay{"EmptyDisplay", {"DISPLAY=", "WAYLAND_DISPLAY="}}),
    [](const auto &info) { return std::string(info.param.Name); });

} // namespace
