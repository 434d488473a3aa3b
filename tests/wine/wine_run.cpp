#include "wine_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "run.h"
#include "scratch.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path SessionDir = WINE_SESSION_DIR;

std::string SessionDisplay() {
  std::string display = ReadFile(SessionDir / "display");
  while (!display.empty() && display.back() == '\n')
    display.pop_back();
  if (display.empty())
    throw std::runtime_error("no display in the Wine session " + SessionDir.string() +
                             ": run the tests through CTest, whose fixture starts the session");
  return display;
}

// The NUL-separated strings of /proc/PID/`file`.
std::vector<std::string> ProcessStrings(pid_t pid, const char *file) {
  std::istringstream all(ReadFile("/proc/" + std::to_string(pid) + "/" + file));
  std::vector<std::string> strings;
  for (std::string string; std::getline(all, string, '\0');)
    strings.push_back(string);
  return strings;
}

// The fields of /proc/PID/stat from the 3rd on, the state: those after the
// name, which is in parentheses and may hold spaces. Empty once it is gone.
std::vector<std::string> StatFieldsAfterName(pid_t pid) {
  const std::string line = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos)
    return {};
  std::istringstream stream(line.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string field; stream >> field;)
    fields.push_back(field);
  return fields;
}

// The stat field numbered `number` (from 1) as a number; 0 when there is none.
unsigned long long StatNumber(const std::vector<std::string> &fieldsAfterName, std::size_t number) {
  return number - 3 < fieldsAfterName.size() ? std::stoull(fieldsAfterName[number - 3]) : 0;
}

// The earliest started process whose environment holds `tag` and that runs
// a Windows program: Wine has given it the program's command line, so it
// is neither a wrapper of the run, nor Wine's loader still starting, nor
// start.exe; or one that runs the 32-bit loader in qemu. -1 when none does.
pid_t EarliestProgramTagged(const std::string &tag, const std::string &loader, const std::string &wrapper) {
  pid_t earliest = -1;
  unsigned long long earliestStart = 0;
  for (const fs::directory_entry &entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const pid_t pid = std::stoi(name);
    const std::vector<std::string> environment = ProcessStrings(pid, "environ");
    if (std::find(environment.begin(), environment.end(), tag) == environment.end())
      continue;
    const std::vector<std::string> command = ProcessStrings(pid, "cmdline");
    if (command.empty() || command[0] == loader || command[0] == wrapper || command[0] == "start.exe")
      continue;
    // When it started, in clock ticks since the machine's start.
    const unsigned long long start = StatNumber(StatFieldsAfterName(pid), 22);
    if (earliest < 0 || start < earliestStart)
      earliest = pid, earliestStart = start;
  }
  return earliest;
}

} // namespace

std::string WindowsPath(const fs::path &path) {
  std::string windows = "Z:" + fs::absolute(path).lexically_normal().string();
  for (char &c : windows)
    if (c == '/')
      c = '\\';
  return windows;
}

std::vector<std::string> WineEnvironment() {
  std::vector<std::string> environment = EnvironmentWithoutDisplay();
  for (const char *entry : {"WINEPREFIX=" WINE_SESSION_DIR "/prefix", "WINEDEBUG=-all",
                            // Wine asks to install .NET and Gecko where a program might want them.
                            "WINEDLLOVERRIDES=mscoree,mshtml="})
    environment.push_back(entry);
  environment.push_back("DISPLAY=" + SessionDisplay());
  return environment;
}

std::vector<std::string> WineCommand(const fs::path &program, const std::vector<std::string> &arguments) {
  std::vector<std::string> command = {WINE_LOADER, program.string()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

TWineProcess::TWineProcess(const std::vector<std::string> &command, const std::vector<std::string> &environment,
                           const fs::path &workingDirectory)
    : FLoader(WINE_LOADER) {
  static int runs = 0;
  FTag = "VARNICA_TEST_RUN=" + std::to_string(getpid()) + "." + std::to_string(++runs);
  std::vector<std::string> taggedEnvironment = environment;
  taggedEnvironment.push_back(FTag);
  FWrapper = command[0] == FLoader ? std::string() : command[0];
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
  const std::vector<char *> argv = CStringList(command);
  const std::vector<char *> envp = CStringList(taggedEnvironment);
  const int failed = posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0)
    throw std::runtime_error("cannot start " + command[0]);
}

pid_t TWineProcess::ProgramPid(std::chrono::milliseconds timeout) {
  for (const auto deadline = std::chrono::steady_clock::now() + timeout;
       FProgramPid < 0 && std::chrono::steady_clock::now() < deadline;) {
    FProgramPid = EarliestProgramTagged(FTag, FLoader, FWrapper);
    if (FProgramPid < 0 && Wait(0ms).has_value())
      break;
    if (FProgramPid < 0)
      std::this_thread::sleep_for(5ms);
  }
  return FProgramPid;
}

std::chrono::milliseconds TWineProcess::ProcessorTime() {
  // User and system time, the 14th and 15th fields.
  const std::vector<std::string> fields = StatFieldsAfterName(ProgramPid());
  const unsigned long long ticks = StatNumber(fields, 14) + StatNumber(fields, 15);
  return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

std::optional<int> TWineProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!FReaped) {
    if (waitpid(FPid, &FStatus, WNOHANG) == FPid)
      FReaped = true;
    else if (std::chrono::steady_clock::now() > deadline)
      return std::nullopt;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!WIFEXITED(FStatus))
    return std::nullopt;
  return WEXITSTATUS(FStatus);
}

bool TWineProcess::Kill() {
  if (FReaped || FPid < 0)
    return false;
  // A program started through start.exe outlives it.
  if (FProgramPid > 0 && FProgramPid != FPid)
    kill(FProgramPid, SIGKILL);
  kill(FPid, SIGKILL);
  waitpid(FPid, &FStatus, 0);
  FReaped = true;
  return WIFSIGNALED(FStatus) && WTERMSIG(FStatus) == SIGKILL;
}

std::optional<int> RunUnderWine(const std::vector<std::string> &command, const std::vector<std::string> &environment,
                                const fs::path &workingDirectory) {
  TWineProcess process(command, environment, workingDirectory);
  return process.Wait();
}

TRecord ReadRecord(const fs::path &path, std::chrono::milliseconds timeout) {
  TRecord record;
  if (!WaitForFile(path, timeout))
    return record;
  std::istringstream lines(ReadFile(path));
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos)
      record[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return record;
}

bool TracedBy(pid_t pid, pid_t tracer) {
  return ReadFile("/proc/" + std::to_string(pid) + "/status").find("TracerPid:\t" + std::to_string(tracer) + '\n') !=
         std::string::npos;
}

bool WaitUntilTracedBy(pid_t pid, pid_t tracer) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!TracedBy(pid, tracer) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  return TracedBy(pid, tracer);
}

std::size_t Injections(const fs::path &trace) {
  const std::string text = ReadFile(trace);
  std::size_t count = 0;
  for (std::size_t at = text.find("(INJECTED)"); at != std::string::npos; at = text.find("(INJECTED)", at + 1))
    ++count;
  return count;
}
