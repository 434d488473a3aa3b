#pragma once

// Running the Windows executable and the Windows fixtures under Wine, in the
// session that the tests share (a prefix of their own, a persistent
// wineserver and one virtual display; see wine_session.sh).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The Windows programs under test.
inline const std::filesystem::path WindowsUtilityPath = WINDOWS_UTILITY_PATH;
inline const std::filesystem::path RecordingVarnicaPath = WINDOWS_FIXTURES_DIR "/recording_varnica.exe";
inline const std::filesystem::path InheritingLauncherPath = WINDOWS_FIXTURES_DIR "/inheriting_launcher.exe";
inline const std::filesystem::path BoxReaderPath = WINDOWS_FIXTURES_DIR "/box_reader.exe";
inline const std::filesystem::path HoldingDeliveryPath = WINDOWS_FIXTURES_DIR "/holding_delivery.exe";
inline const std::filesystem::path HoldingLockFilePath = WINDOWS_FIXTURES_DIR "/holding_lock_file.exe";
inline const std::filesystem::path ServiceStationLauncherPath = WINDOWS_FIXTURES_DIR "/service_station_launcher.exe";
inline const std::filesystem::path FileAttributesPath = WINDOWS_FIXTURES_DIR "/file_attributes.exe";

// The Windows name of a file: Wine's drive Z: is the root.
std::string WindowsPath(const std::filesystem::path &path);

// The environment of a run under the tests' Wine session: quiet, on the
// session's display. Every run has the display: Wine's desktop takes the
// display of the program that starts it, and one started without a display
// would leave every later box unshown.
std::vector<std::string> WineEnvironment();

// The command line that runs the Windows program `program` under Wine.
std::vector<std::string> WineCommand(const std::filesystem::path &program,
                                     const std::vector<std::string> &arguments = {});

// A program run under Wine in the background, with its output discarded;
// killed and reaped when it is ended or when it goes.
class TWineProcess {
public:
  TWineProcess(const std::vector<std::string> &command, const std::vector<std::string> &environment,
               const std::filesystem::path &workingDirectory = {});
  ~TWineProcess() { Kill(); }
  TWineProcess(const TWineProcess &) = delete;
  TWineProcess &operator=(const TWineProcess &) = delete;

  pid_t Pid() const { return FPid; }
  // The processor time the process has used so far, all its threads.
  std::chrono::milliseconds ProcessorTime() const;
  // Its exit status once it has ended; nothing when it was killed or is
  // still running after `timeout`.
  std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Ends it with SIGKILL (if it still runs) and reaps it; true when it was
  // the kill that ended it.
  bool Kill();

private:
  pid_t FPid = -1;
  bool FReaped = false;
  int FStatus = 0;
};

// Runs a Windows program to its end; its exit status, or nothing when it
// did not end by itself within the time.
std::optional<int> RunUnderWine(const std::vector<std::string> &command, const std::vector<std::string> &environment,
                                const std::filesystem::path &workingDirectory = {});

// A record of "key=value" lines, as the fixtures write them; waited for,
// empty when none came.
using TRecord = std::map<std::string, std::string>;
TRecord ReadRecord(const std::filesystem::path &path, std::chrono::milliseconds timeout = std::chrono::seconds(10));
