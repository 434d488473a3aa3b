#include "upgrade_folder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "start_record.h"

namespace fs = std::filesystem;

extern char **environ;

namespace {

struct TTemplate {
  TNotice Notice;
  const char *BeforePath;
  const char *AfterPath;
};

constexpr TTemplate Templates[] = {
    {TNotice::NewVersionMissing, "The Varnica upgrade program '", "' does not exist !!!"},
    {TNotice::OldVersionNotDeleted, "Could not delete old version of Varnica program '", "' !!!"},
    {TNotice::NewVersionNotRenamed, "Could not rename new version of Varnica program '", "' !!!"},
    {TNotice::PathNotFound, "Could not execute Upgrade Installation Utility program '",
     "' - Path or File Name Not Found!!!"},
    {TNotice::ExecFormatError, "Could not execute Upgrade Installation Utility program '", "' - Exec Format Error!!!"},
    {TNotice::NotEnoughMemory, "Could not execute Upgrade Installation Utility program '", "' - Not Enough Memory!!!"},
    {TNotice::UnknownError, "Could not execute Upgrade Installation Utility program '", "' - Unknown Error [42]!!!"},
};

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

TRunOptions RecordingTo(const fs::path &record) {
  TRunOptions options;
  options.Environment = EnvironmentRecordingTo(record);
  return options;
}

// Where the digits of a descriptor end at `end` in `line`, where they begin.
std::size_t DescriptorStart(const std::string &line, std::size_t end) {
  std::size_t start = end;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(line[start - 1])))
    --start;
  return start;
}

// With -y, a call relative to an open folder shows the folder's path after
// its descriptor: unlinkat(3</tmp/f/app>, "Varnica.exe", 0). Written as the
// one path it names, "/tmp/f/app/Varnica.exe", the call reads as one by path.
// Only the calls that take a folder (openat, renameat2...) are so written.
std::string WithFolderPathsJoined(const std::string &name, std::string line) {
  static const std::string folderEnd = ">, \"";
  if (!name.ends_with("at") && !name.ends_with("at2"))
    return line;
  for (std::size_t end = line.find(folderEnd); end != std::string::npos; end = line.find(folderEnd, end + 1)) {
    const std::size_t open = line.rfind('<', end);
    const std::size_t descriptor = open == std::string::npos ? open : DescriptorStart(line, open);
    if (descriptor == open)
      continue;
    line.replace(descriptor, end + folderEnd.size() - descriptor, '"' + line.substr(open + 1, end - open - 1) + '/');
    end = descriptor;
  }
  return line;
}

// A line of `strace -f -ttt`: "PID SECONDS.MICROS name(arguments) = result".
// Lines that resume a call, signals and exits carry no call's name.
bool ParseTraceLine(const std::string &line, TTracedCall &call) {
  std::istringstream fields(line);
  pid_t pid = 0;
  std::string rest;
  if (!(fields >> pid >> call.Time) || !std::getline(fields >> std::ws, rest))
    return false;
  const std::size_t open = rest.find('(');
  if (open == std::string::npos || rest.rfind("<...", 0) == 0 || rest.rfind("---", 0) == 0)
    return false;
  call.Name = rest.substr(0, open);
  call.Line = WithFolderPathsJoined(call.Name, rest);
  return true;
}

std::vector<TTracedCall> ParseTrace(const std::string &trace) {
  std::vector<TTracedCall> calls;
  std::istringstream lines(trace);
  std::string line;
  TTracedCall call;
  while (std::getline(lines, line))
    if (ParseTraceLine(line, call))
      calls.push_back(call);
  return calls;
}

} // namespace

std::string VersionImage(const std::string &trailer) { return ReadFile(FakeVarnicaPath) + trailer; }

const std::string &OldVersion() {
  static const std::string image = VersionImage("\nthe old version\n");
  return image;
}

const std::string &NewVersion() {
  static const std::string image = VersionImage("\nthe new version, delivered\n");
  return image;
}

std::string NoticeText(TNotice notice, const std::string &path) {
  for (const TTemplate &text : Templates)
    if (text.Notice == notice)
      return text.BeforePath + path + text.AfterPath;
  return {};
}

std::string NoticeLine(TNotice notice, const std::string &path, const char *lineEnd) {
  return "Software Update: " + NoticeText(notice, path) + lineEnd;
}

std::vector<std::string> OnlyCallsOn(const fs::path &entry, std::vector<std::string> straceOptions) {
  straceOptions.insert(straceOptions.begin(), {"-P", entry.string(), "-P", entry.filename().string()});
  return straceOptions;
}

std::vector<double> CallTimes(const TTracedRun &run, const std::string &name, const std::string &containing) {
  std::vector<double> times;
  for (const TTracedCall &call : run.Calls)
    if (call.Name == name && call.Line.find(containing) != std::string::npos)
      times.push_back(call.Time);
  return times;
}

TUpgradeFolder::TUpgradeFolder(const fs::path &relative) : FDir(FScratch / relative) {
  FScratch.InstallUtility(relative);
}

void TUpgradeFolder::PlaceOldVersion() const { WriteFile(ProgramPath(), OldVersion(), 0755); }

void TUpgradeFolder::DeliverNewVersion(unsigned mode) const { WriteFile(NewVersionPath(), NewVersion(), mode); }

void TUpgradeFolder::DeliverFile(const std::string &content, unsigned mode) const {
  WriteFile(NewVersionPath(), content, mode);
}

std::string TUpgradeFolder::Held(const std::string &name) const {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(FDir / name, ignored)) ? ReadFile(FDir / name) : Nothing;
}

unsigned TUpgradeFolder::Mode(const std::string &name) const {
  struct stat status {};
  if (lstat((FDir / name).c_str(), &status) != 0)
    return 0;
  return status.st_mode & 07777;
}

TRunResult TUpgradeFolder::RunUtility(const TRunOptions &options) const { return Run({Utility().string()}, options); }

TRunResult TUpgradeFolder::RunRecording() const { return RunUtility(RecordingTo(Record())); }

TRunResult TUpgradeFolder::RunExpectingStart(std::vector<std::string> environment) const {
  TRunOptions options;
  options.Environment = EnvironmentRecordingTo(Record(), std::move(environment));
  const TRunResult run = RunUtility(options);
  EXPECT_EQ(run.StandardError, "");
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(Held("Varnica.exe"), NewVersion());
  EXPECT_EQ(ReadStartRecord(Record()).Arguments, std::vector<std::string>{ProgramPath()});
  return run;
}

TTracedRun TUpgradeFolder::RunTraced(const std::vector<std::string> &straceOptions) const {
  const fs::path trace = FScratch / "strace.txt";
  std::vector<std::string> tracing = {"-f", "-ttt", "-y", "-o", trace.string()};
  tracing.insert(tracing.end(), straceOptions.begin(), straceOptions.end());
  TRunOptions options = RecordingTo(Record());
  options.Progress = trace;
  TTracedRun run{RunUnderStrace(tracing, Utility(), options), ReadFile(trace), {}};
  run.Calls = ParseTrace(run.Trace);
  return run;
}

std::map<std::string, std::string> Snapshot(const fs::path &dir) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry &entry : fs::directory_iterator(dir))
    entries[entry.path().filename().string()] = Describe(entry);
  return entries;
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

bool WaitUntilExecuting(pid_t pid, const fs::path &image) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::error_code ignored;
  while (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored) != image) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
