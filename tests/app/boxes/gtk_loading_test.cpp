// GTK is the only heavy thing the utility may use, and only for a box: the
// executable does not link it, and an upgrade that shows no box never loads
// it, even with a display at hand.
#include <gtest/gtest.h>

#include "display_suite.h"
#include "run.h"
#include "scratch.h"
#include "start_record.h"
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

} // namespace
