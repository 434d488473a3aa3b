#include "wine_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "run.h"
#include "scratch.h"

namespace fs = std::filesystem;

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
                           const fs::path &workingDirectory) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
  const std::vector<char *> argv = CStringList(command);
  const std::vector<char *> envp = CStringList(environment);
  const int failed = posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0)
    throw std::runtime_error("cannot start " + command[0]);
}

std::chrono::milliseconds TWineProcess::ProcessorTime() const {
  std::ifstream stat("/proc/" + std::to_string(FPid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The fields after the name, which is in parentheses and may hold spaces:
  // state is the 3rd field, user and system time the 14th and 15th.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos)
    return {};
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  for (int skipped = 3; skipped < 14; ++skipped)
    fields >> field;
  long long user = 0, system = 0;
  fields >> user >> system;
  return std::chrono::milliseconds((user + system) * 1000 / sysconf(_SC_CLK_TCK));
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
