#include "fault_harness.h"

#include <sstream>
#include <utility>

#include "scratch.h"
#include "start_record.h"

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
    {TNotice::ExecFormatError, "Could not execute Upgrade Installation Utility program '",
     "' - Exec Format Error!!!"},
    {TNotice::NotEnoughMemory, "Could not execute Upgrade Installation Utility program '",
     "' - Not Enough Memory!!!"},
    {TNotice::UnknownError, "Could not execute Upgrade Installation Utility program '",
     "' - Unknown Error [42]!!!"},
};

TRunOptions RecordingTo(const std::filesystem::path &record) {
  TRunOptions options;
  options.Environment = EnvironmentRecordingTo(record);
  return options;
}

// Runs `program` under `strace -f`, its calls written to `trace`, with each
// of `injections` as an `-e inject=` expression.
TRunResult RunTraced(const std::filesystem::path &program, const std::filesystem::path &trace,
                     const std::vector<std::string> &injections, const TRunOptions &options) {
  std::vector<std::string> straceOptions = {"-f", "-o", trace.string()};
  for (const std::string &injection : injections) {
    straceOptions.emplace_back("-e");
    straceOptions.push_back("inject=" + injection);
  }
  return RunUnderStrace(straceOptions, program, options);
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

std::string NoticeLine(TNotice notice, const std::string &path) {
  return "Software Update: " + NoticeText(notice, path) + "\n";
}

int CountCalls(const std::string &trace, const std::string &name, const std::string &text) {
  std::istringstream lines(trace);
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    // "PID name(arguments" begins a call; a resumed one reads "PID <... name resumed>".
    const std::size_t call = line.find_first_not_of("0123456789 ");
    if (call != std::string::npos && line.compare(call, name.size() + 1, name + "(") == 0 &&
        line.find(text) != std::string::npos)
      ++count;
  }
  return count;
}

TUpgradeScene::TUpgradeScene() { FScratch.InstallUtility("app"); }

void TUpgradeScene::Prepare(bool oldVersionPresent, bool newVersionExecutable) const {
  if (oldVersionPresent)
    WriteFile(ProgramPath, OldVersion(), 0755);
  WriteFile(NewVersionPath, NewVersion(), newVersionExecutable ? 0755 : 0644);
}

std::string TUpgradeScene::Held(const std::filesystem::path &path) const {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored)) ? ReadFile(path) : Nothing;
}

TRunResult TUpgradeScene::RunTraced(const std::vector<std::string> &injections) const {
  return ::RunTraced(Utility, Trace, injections, RecordingTo(Record));
}

TRunResult TUpgradeScene::RunPlain() const { return Run({Utility.string()}, RecordingTo(Record)); }
