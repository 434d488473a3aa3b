#include "wine_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

std::string WindowsVersionImage(const std::string &trailer) { return ReadFile(RecordingVarnicaPath) + trailer; }

} // namespace

const std::string &OldWindowsVersion() {
  static const std::string image = WindowsVersionImage("\nthe old version\n");
  return image;
}

const std::string &NewWindowsVersion() {
  static const std::string image = WindowsVersionImage("\nthe new version, delivered\n");
  return image;
}

TWineFolder::TWineFolder(const fs::path &relative) : FDir(FScratch / relative) {
  fs::create_directories(FDir);
  fs::copy_file(WindowsUtilityPath, Utility());
}

void TWineFolder::PlaceOldVersion() const { WriteFile(Program(), OldWindowsVersion()); }

void TWineFolder::DeliverNewVersion() const { WriteFile(NewVersion(), NewWindowsVersion()); }

void TWineFolder::DeliverFile(const std::string &content) const { WriteFile(NewVersion(), content); }

void TWineFolder::MakeNextStartLinger(std::chrono::milliseconds time) const {
  WriteFile(FDir / "Varnica.linger", std::to_string(time.count()));
}

std::unique_ptr<TWineProcess> TWineFolder::StartOldVersion(std::chrono::milliseconds time) const {
  MakeNextStartLinger(time);
  const fs::path record = FScratch / "old version's record";
  auto old = std::make_unique<TWineProcess>(
      WineCommand(Program()), EnvironmentWith("FAKE_VARNICA_RECORD=" + WindowsPath(record), WineEnvironment()),
      FScratch.Path());
  EXPECT_FALSE(ReadRecord(record).empty()) << "the old version did not start";
  return old;
}

std::string TWineFolder::Held(const std::string &name) const {
  const fs::path path = FDir / name;
  std::error_code ignored;
  if (fs::is_directory(path, ignored))
    return "(a directory)";
  // Looked at and read in one open: the wineserver removes a file whose
  // removal a killed process left pending a moment after that process has
  // ended, between a look and a read.
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return Nothing;
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string TWineFolder::Holds(const std::string &name) const {
  const std::string held = Held(name);
  if (held == OldWindowsVersion())
    return OldVersionHeld;
  if (held == NewWindowsVersion())
    return NewVersionHeld;
  if (held == Nothing || held == "(a directory)")
    return held;
  return std::to_string(held.size()) + " other bytes";
}

std::vector<std::string> TWineFolder::RecordingEnvironment() const {
  return EnvironmentWith("FAKE_VARNICA_RECORD=" + WindowsPath(Record()), WineEnvironment());
}

std::unique_ptr<TWineProcess> TWineFolder::StartUtility(const fs::path &workingDirectory,
                                                        const std::vector<std::string> &wrapper) const {
  std::vector<std::string> command = wrapper;
  for (const std::string &word : WineCommand(Utility()))
    command.push_back(word);
  return std::make_unique<TWineProcess>(command, RecordingEnvironment(),
                                        workingDirectory.empty() ? FScratch.Path() : workingDirectory);
}

std::optional<int> TWineFolder::RunUtility(const fs::path &workingDirectory) const {
  return StartUtility(workingDirectory)->Wait();
}

std::unique_ptr<TWineProcess> TWineFolder::StartBoxReader() const {
  // The scratch folder's name is in every notice of this folder's utility,
  // and in no other test's.
  return std::make_unique<TWineProcess>(
      WineCommand(BoxReaderPath, {FScratch.Path().filename().string(), WindowsPath(BoxRecord())}), WineEnvironment(),
      FScratch.Path());
}

std::optional<TBoxSeen> TWineFolder::ReadBox(TWineProcess &reader) const {
  // The reader has written what it saw before it closed the box, and so
  // before the utility could end.
  if (reader.Wait(std::chrono::seconds(30)) != 0)
    return std::nullopt;
  TRecord record = ReadRecord(BoxRecord());
  return TBoxSeen{record["caption"], record["text"], record["buttons"], record["icon"], record["thread_windows"]};
}

void ExpectNotice(const TNoticeRun &run, TNotice notice, const std::string &path) {
  EXPECT_EQ(run.ExitStatus, 0);
  ASSERT_TRUE(run.Box.has_value()) << "no box was shown";
  EXPECT_EQ(run.Box->Caption, "Software Update");
  EXPECT_EQ(run.Box->Text, NoticeText(notice, path));
  EXPECT_EQ(run.Box->Buttons, "[OK]");
  EXPECT_EQ(run.Box->Icon, "shown");
}
