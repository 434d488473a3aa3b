#include "upgrade_folder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <functional>
#include <sstream>
#include <stdexcept>

#include "start_record.h"

namespace fs = std::filesystem;

extern char **environ;

namespace {

const std::string NewVersionTrailer = "\n-- new version --\n";

std::string Describe(const fs::directory_entry &entry) {
  if (entry.is_directory())
    return "directory, entries: " + std::to_string(std::distance(fs::directory_iterator(entry.path()), {}));
  struct stat status {};
  lstat(entry.path().c_str(), &status);
  const std::string content = ReadFile(entry.path());
  std::ostringstream description;
  description << "file, mode " << std::oct << (status.st_mode & 07777) << std::dec << ", " << content.size()
              << " bytes, hash " << std::hash<std::string>{}(content);
  return description.str();
}

std::string Notice(const std::string &text) { return "Software Update: " + text + "\n"; }

// A line of `strace -f -ttt`: "PID SECONDS.MICROS name(arguments) = result".
// Lines that resume a call, signals and exits carry no call's name.
bool ParseTraceLine(const std::string &line, TTracedCall &call) {
  std::istringstream fields(line);
  std::string rest;
  if (!(fields >> call.Pid >> call.Time) || !std::getline(fields >> std::ws, rest))
    return false;
  const std::size_t open = rest.find('(');
  if (open == std::string::npos || rest.rfind("<...", 0) == 0 || rest.rfind("---", 0) == 0)
    return false;
  call.Name = rest.substr(0, open);
  call.Line = rest;
  return true;
}

std::vector<TTracedCall> ReadTrace(const fs::path &path) {
  std::vector<TTracedCall> calls;
  std::istringstream lines(ReadFile(path));
  std::string line;
  TTracedCall call;
  while (std::getline(lines, line))
    if (ParseTraceLine(line, call))
      calls.push_back(call);
  return calls;
}

} // namespace

TUpgradeFolder::TUpgradeFolder(const fs::path &relative) : FDir(FScratch / relative) {
  FScratch.InstallUtility(relative);
}

std::string TUpgradeFolder::DeliverNewVersion(unsigned mode) const {
  const std::string content = ReadFile(FakeVarnicaPath) + NewVersionTrailer;
  WriteFile(NewVersionPath(), content, mode);
  return content;
}

void TUpgradeFolder::DeliverFile(const std::string &content, unsigned mode) const {
  WriteFile(NewVersionPath(), content, mode);
}

std::string TUpgradeFolder::PlaceOldVersion() const {
  const std::string content = "#!/bin/sh\n# the old version\n";
  WriteFile(ProgramPath(), content, 0755);
  return content;
}

std::string TUpgradeFolder::PlaceRunnableOldVersion() const {
  const std::string content = ReadFile(FakeVarnicaPath);
  WriteFile(ProgramPath(), content, 0755);
  return content;
}

unsigned TUpgradeFolder::Mode(const std::string &name) const {
  struct stat status {};
  if (lstat((FDir / name).c_str(), &status) != 0)
    return 0;
  return status.st_mode & 07777;
}

TRunResult TUpgradeFolder::RunUtility(const TRunOptions &options) const {
  return Run({(FDir / "Varnica_Upgrade_Utility.exe").string()}, options);
}

TRunResult TUpgradeFolder::RunExpectingStart(const std::string &delivered,
                                             std::vector<std::string> environment) const {
  const fs::path record = Scratch() / "record";
  TRunOptions options;
  options.Environment = EnvironmentRecordingTo(record, std::move(environment));
  const TRunResult run = RunUtility(options);
  EXPECT_EQ(run.StandardError, "");
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(Read("Varnica.exe"), delivered);
  EXPECT_EQ(ReadStartRecord(record).Arguments, std::vector<std::string>{ProgramPath()});
  return run;
}

std::map<std::string, std::string> Snapshot(const fs::path &dir) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry &entry : fs::directory_iterator(dir))
    entries[entry.path().filename().string()] = Describe(entry);
  return entries;
}

std::string NewVersionMissingNotice(const std::string &newVersionPath) {
  return Notice("The Varnica upgrade program '" + newVersionPath + "' does not exist !!!");
}

std::string OldVersionNotDeletedNotice(const std::string &programPath) {
  return Notice("Could not delete old version of Varnica program '" + programPath + "' !!!");
}

std::string NewVersionNotRenamedNotice(const std::string &newVersionPath) {
  return Notice("Could not rename new version of Varnica program '" + newVersionPath + "' !!!");
}

std::string StartFailedNotice(const std::string &programPath, const std::string &reason) {
  return Notice("Could not execute Upgrade Installation Utility program '" + programPath + "' - " + reason + "!!!");
}

TBackgroundProcess::TBackgroundProcess(const std::vector<std::string> &arguments) {
  const std::vector<char *> argv = CStringList(arguments);
  if (posix_spawn(&FPid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start " + arguments[0]);
}

void TBackgroundProcess::End() {
  if (FPid <= 0)
    return;
  kill(FPid, SIGKILL);
  waitpid(FPid, nullptr, 0);
  FPid = -1;
}

TTracedRun RunTraced(const TUpgradeFolder &folder, const std::vector<std::string> &straceOptions, TRunOptions options) {
  const fs::path trace = folder.Scratch() / "strace.txt";
  std::vector<std::string> tracing = {"-f", "-qq", "-ttt", "-o", trace.string()};
  tracing.insert(tracing.end(), straceOptions.begin(), straceOptions.end());
  TTracedRun run{RunUnderStrace(tracing, folder.Dir() / "Varnica_Upgrade_Utility.exe", std::move(options)), {}};
  std::vector<TTracedCall> calls = ReadTrace(trace);
  if (!calls.empty())
    std::erase_if(calls, [utility = calls.front().Pid](const TTracedCall &call) { return call.Pid != utility; });
  run.Calls = std::move(calls);
  return run;
}

std::vector<double> CallTimes(const TTracedRun &run, const std::string &name, const std::string &containing) {
  std::vector<double> times;
  for (const TTracedCall &call : run.Calls)
    if (call.Name == name && call.Line.find(containing) != std::string::npos)
      times.push_back(call.Time);
  return times;
}
