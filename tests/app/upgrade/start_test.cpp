// How the utility starts the new version, as the new version itself saw it:
// its arguments, working directory, environment and open descriptors.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "start_record.h"
#include "upgrade_folder.h"

namespace fs = std::filesystem;

namespace {

// Whatever this test process itself was handed from outside is no concern of
// the utility's: it is kept from the run, so that only `kept` and the three
// standard descriptors go to the utility.
void HandOnOnly(int kept) {
  DIR *open = opendir("/proc/self/fd");
  while (const dirent *entry = readdir(open)) {
    const int descriptor = std::atoi(entry->d_name);
    if (entry->d_name[0] != '.' && descriptor > 2 && descriptor != kept)
      fcntl(descriptor, F_SETFD, fcntl(descriptor, F_GETFD) | FD_CLOEXEC);
  }
  closedir(open);
}

class NewVersionStart : public ::testing::Test {
protected:
  NewVersionStart() {
    folder.PlaceOldVersion();
    folder.DeliverNewVersion();
    fs::create_directories(elsewhere);
    options.WorkingDirectory = elsewhere;
    options.Environment = EnvironmentRecordingTo(record, EnvironmentWith("VARNICA_MARK=a value with ü and spaces"));
  }
  ~NewVersionStart() override { close(inherited); }

  TStartRecord Start() { return RecordOf(folder.RunUtility(options)); }

  TStartRecord RecordOf(const TRunResult &run) {
    EXPECT_EQ(run.StandardError, "");
    EXPECT_EQ(run.ExitStatus, 0);
    return ReadStartRecord(record);
  }

  const TUpgradeFolder folder;
  const fs::path elsewhere = folder.Scratch() / "elsewhere";
  const fs::path record = folder.Record();
  // Opened without O_CLOEXEC, so it is meant to be handed on.
  const int inherited = open((folder.Scratch() / "inherited").c_str(), O_RDWR | O_CREAT, 0644);
  TRunOptions options;
};

TEST_F(NewVersionStart, HasTheProgramsAbsolutePathAsItsOnlyArgument) {
  EXPECT_EQ(Start().Arguments, std::vector<std::string>{folder.ProgramPath()});
}

// The interpreter opens the script by the path it was started by, when the
// utility's own descriptors are closed.
TEST_F(NewVersionStart, AsAScriptIsFoundByItsInterpreterUnderTheProgramsPath) {
  WriteFile(folder.NewVersionPath(), "#!/bin/bash\nexec -a \"$0\" '" + FakeVarnicaPath.string() + "'\n", 0755);

  EXPECT_EQ(Start().Arguments, std::vector<std::string>{folder.ProgramPath()});
}

TEST_F(NewVersionStart, RunsInTheUtilitysWorkingDirectoryNotInTheFolderOfTheFiles) {
  EXPECT_EQ(Start().WorkingDirectory, fs::canonical(elsewhere).string());
}

TEST_F(NewVersionStart, ReceivesTheUtilitysEnvironmentUnchanged) {
  EXPECT_EQ(Start().Environment, options.Environment);
}

TEST_F(NewVersionStart, InheritsTheInheritableDescriptorsAndNoneOfTheUtilitysOwn) {
  ASSERT_GE(inherited, 3);
  HandOnOnly(inherited);
  EXPECT_EQ(Start().Descriptors, (std::vector<int>{0, 1, 2, inherited}));
}

// The first process of a PID namespace, as a container's entry point is,
// takes every process of the namespace along when it ends: there the new
// version takes the utility's place, as the namespace's first process, and
// is started just as it is elsewhere.
TEST_F(NewVersionStart, AsTheFirstOfItsPidNamespaceTakesTheUtilitysPlace) {
  const std::string why = WhyNoPidNamespace();
  if (!why.empty())
    GTEST_SKIP() << why;
  HandOnOnly(inherited);
  const TStartRecord beside = Start();
  ASSERT_NE(beside.ProcessId, 1);
  fs::remove(record);
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();

  const TStartRecord inPlace = RecordOf(RunAsFirstOfPidNamespace({folder.Utility().string()}, options));

  EXPECT_EQ(inPlace.ProcessId, 1) << "started beside the utility, or not at all";
  EXPECT_EQ(inPlace.Arguments, beside.Arguments);
  EXPECT_EQ(inPlace.WorkingDirectory, beside.WorkingDirectory);
  EXPECT_EQ(inPlace.Environment, beside.Environment);
  EXPECT_EQ(inPlace.Descriptors, beside.Descriptors);
}

} // namespace
