#pragma once

// A scratch folder with the Windows utility in it, where an upgrade is
// prepared and run under Wine, and the box the utility shows, as it is read
// off the display.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scratch.h"
#include "upgrade_folder.h"
#include "wine_run.h"

// The recording fixture with a trailer of its own: still a program that
// Windows starts, with contents no other version shares.
const std::string &OldWindowsVersion();
const std::string &NewWindowsVersion();
inline constexpr char OldVersionHeld[] = "the old version";
inline constexpr char NewVersionHeld[] = "the new version";

// What the box reader saw of a message box.
struct TBoxSeen {
  std::string Caption;
  std::string Text;
  std::string Buttons; // each in brackets
  std::string Icon;    // "shown" or "none"
  // The other top-level windows of the box's thread, each as
  // "[class:enabled]" or "[class:disabled]".
  std::string ThreadWindows;
};

struct TNoticeRun {
  std::optional<int> ExitStatus; // nothing: the utility did not end by itself
  std::optional<TBoxSeen> Box;   // nothing: no box was read
  std::chrono::milliseconds Elapsed{0};
};

class TWineFolder {
public:
  // The utility in the sub-folder `relative` of a scratch folder.
  explicit TWineFolder(const std::filesystem::path &relative = "app");

  const TScratchDir &Scratch() const { return FScratch; }
  const std::filesystem::path &Dir() const { return FDir; }
  std::filesystem::path Utility() const { return FDir / "Varnica_Upgrade_Utility.exe"; }
  std::filesystem::path Program() const { return FDir / "Varnica.exe"; }
  std::filesystem::path NewVersion() const { return FDir / "Varnica.new"; }
  // Both as the utility names them: the Windows paths.
  std::string ProgramPath() const { return WindowsPath(Program()); }
  std::string NewVersionPath() const { return WindowsPath(NewVersion()); }
  // Where the versions started with StartRecording... record their start.
  std::filesystem::path Record() const { return FScratch / "record"; }

  void PlaceOldVersion() const;
  void DeliverNewVersion() const;
  void DeliverFile(const std::string &content) const;
  // The next version started as Varnica.exe stays `time` after its start.
  void MakeNextStartLinger(std::chrono::milliseconds time) const;
  // The old version started as Varnica.exe, running for `time`, waited for
  // until it has recorded its start.
  std::unique_ptr<TWineProcess> StartOldVersion(std::chrono::milliseconds time) const;

  // What the entry `name` holds; Nothing when there is no such entry.
  static constexpr char Nothing[] = "(nothing)";
  std::string Held(const std::string &name) const;
  // The same in words, short enough for a failure's message: "the old
  // version", "the new version", Nothing, "(a directory)" or its size.
  std::string Holds(const std::string &name) const;

  // The environment of a run whose started version records into Record().
  std::vector<std::string> RecordingEnvironment() const;
  // The utility started, recording; in the folder `workingDirectory`, or
  // the scratch folder; under `wrapper` (a command that runs the rest of
  // its line), if one is given.
  std::unique_ptr<TWineProcess> StartUtility(const std::filesystem::path &workingDirectory = {},
                                             const std::vector<std::string> &wrapper = {}) const;
  // The utility run to its end, where it shows no box; its exit status, or
  // nothing when it did not end within a minute.
  std::optional<int> RunUtility(const std::filesystem::path &workingDirectory = {}) const;
  // Runs the utility (under `wrapper`), reads the box it shows and closes
  // it with OK. `whileRunning` is called with the
  // utility's process right after it has been started.
  template <typename TWhileRunning>
  TNoticeRun RunReadingNotice(TWhileRunning whileRunning, const std::vector<std::string> &wrapper = {}) const;
  TNoticeRun RunReadingNotice(const std::vector<std::string> &wrapper = {}) const {
    return RunReadingNotice([](const TWineProcess &) {}, wrapper);
  }

private:
  std::unique_ptr<TWineProcess> StartBoxReader() const;
  std::optional<TBoxSeen> ReadBox(TWineProcess &reader) const;
  std::filesystem::path BoxRecord() const { return FScratch / "box"; }

  TScratchDir FScratch;
  std::filesystem::path FDir;
};

template <typename TWhileRunning>
TNoticeRun TWineFolder::RunReadingNotice(TWhileRunning whileRunning, const std::vector<std::string> &wrapper) const {
  const std::unique_ptr<TWineProcess> reader = StartBoxReader();
  const auto started = std::chrono::steady_clock::now();
  const std::unique_ptr<TWineProcess> utility = StartUtility({}, wrapper);
  whileRunning(*utility);
  TNoticeRun run;
  run.ExitStatus = utility->Wait();
  run.Elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  run.Box = ReadBox(*reader);
  return run;
}

// Expects the box that the utility shows for `notice` naming `path`: its
// caption, its text, one OK button and an icon.
void ExpectNotice(const TNoticeRun &run, TNotice notice, const std::string &path);
