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
  // The process that runs the Windows program itself, waited for. Wine runs
  // a 32-bit program from its 64-bit loader through start.exe, which starts
  // it as a process of its own outside the started one's children; a 64-bit
  // program runs in the started process. -1 when the started process ends
  // first or none is found within `timeout`.
  pid_t ProgramPid(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // The processor time the program's process has used so far, all its threads.
  std::chrono::milliseconds ProcessorTime();
  // Its exit status once it has ended; nothing when it was killed or is
  // still running after `timeout`.
  std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Ends it with SIGKILL (if it still runs) and reaps it; true when it was
  // the kill that ended it.
  bool Kill();

private:
  // Marks the environment of every process of this run, which Wine hands
  // on to each process it starts.
  std::string FTag;
  std::string FLoader;
  // What the run's command starts Wine's loader under, if anything.
  std::string FWrapper;
  pid_t FPid = -1;
  pid_t FProgramPid = -1;
  bool FReaped = false;
  int FStatus = 0;
};

// Runs a Windows program to its end; its exit status, or nothing when it
// did not end by itself within the time.
std::optional<int> RunUnderWine(const std::vector<std::string> &command, const std::vector<std::string> &environment,
                                const std::filesystem::path &workingDirectory = {});

// A record of "key=value" lines, as the fixtures write them; waited for,
// empty when none came. The wait allows for a 32-bit program's start, which
// Wine makes through qemu on these machines in seconds.
using TRecord = std::map<std::string, std::string>;
TRecord ReadRecord(const std::filesystem::path &path, std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Whether strace `tracer` has attached to process `pid`; waited for up to 30 s.
bool WaitUntilTracedBy(pid_t pid, pid_t tracer);

// How many system calls strace failed on purpose, by its trace.
std::size_t Injections(const std::filesystem::path &trace);
