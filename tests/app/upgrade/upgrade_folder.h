#pragma once

// What the tests of a whole upgrade run share: a folder with the utility and
// the application's files, the notices as the user reads them, a process
// that plays an old version still running, and runs under strace.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "run.h"
#include "scratch.h"
#include "start_record.h"

// A scratch folder that holds the utility in its sub-folder `relative`.
class TUpgradeFolder {
public:
  explicit TUpgradeFolder(const std::filesystem::path &relative = "app");

  const TScratchDir &Scratch() const { return FScratch; }
  const std::filesystem::path &Dir() const { return FDir; }
  std::string ProgramPath() const { return (FDir / "Varnica.exe").string(); }
  std::string NewVersionPath() const { return (FDir / "Varnica.new").string(); }

  // The fake application with a trailer of its own, so that it differs from
  // any old version; returns what was delivered.
  std::string DeliverNewVersion(unsigned mode = 0755) const;
  // A delivered file of the given content.
  void DeliverFile(const std::string &content, unsigned mode = 0644) const;
  // An old version that is no copy of the new one.
  std::string PlaceOldVersion() const;
  // The fake application itself as the old version, byte for byte.
  std::string PlaceRunnableOldVersion() const;

  // The names in the folder, sorted.
  std::vector<std::string> Entries() const { return FScratch.Entries(FDir.lexically_relative(FScratch.Path())); }
  std::string Read(const std::string &name) const { return ReadFile(FDir / name); }
  unsigned Mode(const std::string &name) const;

  // Runs the utility with a time limit.
  TRunResult RunUtility(const TRunOptions &options = {}) const;

  // Runs the utility with the fake application recording its start, and
  // checks that the run said nothing, ended with 0, put `delivered` in the
  // application's place and started it with its path as the one argument.
  TRunResult RunExpectingStart(const std::string &delivered,
                               std::vector<std::string> environment = EnvironmentWithoutDisplay()) const;

private:
  TScratchDir FScratch;
  std::filesystem::path FDir;
};

// Every entry of a folder with its kind, mode and content, to tell that a run
// touched nothing.
std::map<std::string, std::string> Snapshot(const std::filesystem::path &dir);

// The notices as the utility prints them without a display.
std::string NewVersionMissingNotice(const std::string &newVersionPath);
std::string OldVersionNotDeletedNotice(const std::string &programPath);
std::string NewVersionNotRenamedNotice(const std::string &newVersionPath);
// `reason` as the notice names it, e.g. "Exec Format Error".
std::string StartFailedNotice(const std::string &programPath, const std::string &reason);

// A program started in the background (the first of `arguments`); killed
// and reaped when it is ended, or when it goes.
class TBackgroundProcess {
public:
  explicit TBackgroundProcess(const std::vector<std::string> &arguments);
  ~TBackgroundProcess() { End(); }
  TBackgroundProcess(const TBackgroundProcess &) = delete;
  TBackgroundProcess &operator=(const TBackgroundProcess &) = delete;

  pid_t Pid() const { return FPid; }
  void End();

private:
  pid_t FPid = -1;
};

// One system call as strace wrote it: the time in seconds, the call's name
// and the rest of its line.
struct TTracedCall {
  pid_t Pid = 0;
  double Time = 0;
  std::string Name;
  std::string Line;
};

struct TTracedRun {
  TRunResult Result;
  std::vector<TTracedCall> Calls;
};

// Runs the utility of `folder` under `strace -f`, with `straceOptions` (an
// injection, a filter) added; the calls are those of the utility's own process.
TTracedRun RunTraced(const TUpgradeFolder &folder, const std::vector<std::string> &straceOptions,
                     TRunOptions options = {});

// When the utility made the calls named `name` whose line holds `containing`.
std::vector<double> CallTimes(const TTracedRun &run, const std::string &name, const std::string &containing = "");
