#pragma once

// What the tests of the built utility share about an upgrade: a folder with
// the utility and two versions of the application that differ byte for
// byte, the notices as the utility prints them without a display, a process
// that plays an old version still running, and runs of the utility, plain
// or under strace.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "run.h"
#include "scratch.h"
#include "start_record.h"

// The fake application with a trailer of its own: still a program that
// runs, but with contents no other version shares.
std::string VersionImage(const std::string &trailer);
const std::string &OldVersion();
const std::string &NewVersion();

// The notices the utility can give, by their number.
enum class TNotice {
  NewVersionMissing = 1,
  OldVersionNotDeleted = 2,
  NewVersionNotRenamed = 3,
  PathNotFound = 6,
  ExecFormatError = 7,
  NotEnoughMemory = 8,
  UnknownError = 9,
};

// The text of `notice` naming `path`, as its box shows it. The unknown
// error is always the one an exhausted process table gives, number 42.
std::string NoticeText(TNotice notice, const std::string &path);

// The line the utility writes on standard error for `notice` naming `path`,
// when no box can be shown, ended as its target ends lines.
std::string NoticeLine(TNotice notice, const std::string &path, const char *lineEnd = "\n");

// One system call as `strace -f -ttt` wrote it: the time in seconds, the
// call's name and the rest of its line.
struct TTracedCall {
  double Time = 0;
  std::string Name;
  std::string Line;
};

struct TTracedRun {
  TRunResult Result;
  std::string Trace;              // as strace wrote it
  std::vector<TTracedCall> Calls; // of every process of the run
};

// `straceOptions` with those that trace only the calls on the entry `entry`
// of the upgrade folder: by its path, through a descriptor of it, or
// relative to the open folder, where a call names it by its name alone.
std::vector<std::string> OnlyCallsOn(const std::filesystem::path &entry, std::vector<std::string> straceOptions);

// When the run made the calls named `name` whose line holds `containing`.
std::vector<double> CallTimes(const TTracedRun &run, const std::string &name, const std::string &containing = "");

// A scratch folder that holds the utility in its sub-folder `relative`,
// where an upgrade is prepared and run.
class TUpgradeFolder {
public:
  explicit TUpgradeFolder(const std::filesystem::path &relative = "app");

  const TScratchDir &Scratch() const { return FScratch; }
  const std::filesystem::path &Dir() const { return FDir; }
  std::filesystem::path Utility() const { return FDir / "Varnica_Upgrade_Utility.exe"; }
  std::string ProgramPath() const { return (FDir / "Varnica.exe").string(); }
  std::string NewVersionPath() const { return (FDir / "Varnica.new").string(); }
  // Where the fake application records its start, in the runs that say so.
  std::filesystem::path Record() const { return FScratch / "record"; }

  // The old version, a program that runs.
  void PlaceOldVersion() const;
  void DeliverNewVersion(unsigned mode = 0755) const;
  // A delivered file of the given content.
  void DeliverFile(const std::string &content, unsigned mode = 0644) const;

  // The names in the folder, sorted.
  std::vector<std::string> Entries() const { return FScratch.Entries(FDir.lexically_relative(FScratch.Path())); }
  // What the entry `name` holds; Nothing when there is no such entry.
  static constexpr char Nothing[] = "(nothing)";
  std::string Held(const std::string &name) const;
  unsigned Mode(const std::string &name) const;

  // Runs the utility with a time limit.
  TRunResult RunUtility(const TRunOptions &options = {}) const;
  // Runs the utility with the fake application recording its start.
  TRunResult RunRecording() const;

  // Runs the utility with the fake application recording its start, and
  // checks that the run said nothing, ended with 0, put the new version in
  // the application's place and started it with its path as the one argument.
  TRunResult RunExpectingStart(std::vector<std::string> environment = EnvironmentWithoutDisplay()) const;

  // Runs the utility under `strace -f -ttt`, with `straceOptions` (an
  // injection, a filter) added, the fake application recording its start.
  TTracedRun RunTraced(const std::vector<std::string> &straceOptions) const;

private:
  TScratchDir FScratch;
  std::filesystem::path FDir;
};

// Every entry of a folder with its kind, mode and content, to tell that a run
// touched nothing.
std::map<std::string, std::string> Snapshot(const std::filesystem::path &dir);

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

// A process runs `image` only once it has executed it: false where it has
// not after 30 seconds.
bool WaitUntilExecuting(pid_t pid, const std::filesystem::path &image);
