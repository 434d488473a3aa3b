#include "run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

extern char **environ;

namespace {

struct TPipe {
  int Read = -1;
  int Write = -1;
  TPipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    Read = ends[0];
    Write = ends[1];
  }
  ~TPipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (Read >= 0)
      close(Read);
    Read = -1;
  }
  void CloseWrite() {
    if (Write >= 0)
      close(Write);
    Write = -1;
  }
};

// Reads what is there without waiting; false once the writers are gone.
bool Drain(int descriptor, std::string &into) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(descriptor, buffer, sizeof buffer);
    if (got > 0)
      into.append(buffer, static_cast<std::size_t>(got));
    else
      return got < 0;
  }
}

// When a run last moved: its start, or the last time the file that shows
// its progress grew.
class TProgress {
public:
  explicit TProgress(std::filesystem::path file) : FFile(std::move(file)) {}

  std::chrono::steady_clock::time_point LastMove() {
    std::error_code unreadable;
    const std::uintmax_t size = FFile.empty() ? 0 : std::filesystem::file_size(FFile, unreadable);
    if (!unreadable && size > FSize) {
      FSize = size;
      FMoved = std::chrono::steady_clock::now();
    }
    return FMoved;
  }

private:
  std::filesystem::path FFile;
  std::uintmax_t FSize = 0;
  std::chrono::steady_clock::time_point FMoved = std::chrono::steady_clock::now();
};

} // namespace

std::vector<char *> CStringList(const std::vector<std::string> &strings) {
  std::vector<char *> pointers;
  for (const std::string &s : strings)
    pointers.push_back(const_cast<char *>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

std::vector<std::string> EnvironmentWithoutDisplay() {
  std::vector<std::string> environment;
  for (char **variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0)
      environment.push_back(entry);
  }
  return environment;
}

std::vector<std::string> EnvironmentWith(const std::string &entry, std::vector<std::string> environment) {
  environment.push_back(entry);
  return environment;
}

std::vector<std::string> WithoutLeakCheck(std::vector<std::string> environment) {
  for (std::string &entry : environment)
    if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
      entry += ":detect_leaks=0";
      return environment;
    }
  return EnvironmentWith("ASAN_OPTIONS=detect_leaks=0", std::move(environment));
}

TRunResult Run(const std::vector<std::string> &arguments, const TRunOptions &options) {
  TPipe input, output, error;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.Read, 0);
  posix_spawn_file_actions_adddup2(&actions, output.Write, 1);
  posix_spawn_file_actions_adddup2(&actions, error.Write, 2);
  if (!options.WorkingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.WorkingDirectory.c_str());

  const auto started = std::chrono::steady_clock::now();
  pid_t child = 0;
  const std::vector<char *> argv = CStringList(arguments);
  const std::vector<char *> envp = CStringList(options.Environment);
  const int failed = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0)
    throw std::runtime_error("cannot start " + arguments[0]);
  input.CloseRead();
  output.CloseWrite();
  error.CloseWrite();
  if (!options.StandardInput.empty() &&
      write(input.Write, options.StandardInput.data(), options.StandardInput.size()) < 0)
    throw std::runtime_error("cannot feed standard input");
  input.CloseWrite();
  fcntl(output.Read, F_SETFL, O_NONBLOCK);
  fcntl(error.Read, F_SETFL, O_NONBLOCK);

  TRunResult result;
  int status = 0;
  TProgress progress(options.Progress);
  for (;;) {
    pollfd polled[] = {{output.Read, POLLIN, 0}, {error.Read, POLLIN, 0}};
    poll(polled, 2, 10);
    Drain(output.Read, result.StandardOutput);
    Drain(error.Read, result.StandardError);
    if (waitpid(child, &status, WNOHANG) == child)
      break;
    if (std::chrono::steady_clock::now() - progress.LastMove() > options.Timeout) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      result.TimedOut = true;
      break;
    }
  }
  result.Elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  Drain(output.Read, result.StandardOutput);
  Drain(error.Read, result.StandardError);
  result.Exited = !result.TimedOut && WIFEXITED(status);
  result.ExitStatus = result.Exited ? WEXITSTATUS(status) : -1;
  return result;
}

TRunResult RunUnderStrace(const std::vector<std::string> &straceOptions, const std::filesystem::path &program,
                          TRunOptions options) {
  std::vector<std::string> command = {"/usr/bin/strace"};
  command.insert(command.end(), straceOptions.begin(), straceOptions.end());
  command.push_back(program.string());
  options.Environment = WithoutLeakCheck(std::move(options.Environment));
  return Run(command, options);
}

TRunResult RunAsFirstOfPidNamespace(const std::vector<std::string> &arguments, const TRunOptions &options) {
  std::vector<std::string> command = {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return Run(command, options);
}

std::string WhyNoPidNamespace() {
  const TRunResult run = RunAsFirstOfPidNamespace({"/bin/true"});
  return run.Exited && run.ExitStatus == 0 ? "" : "no PID namespace can be made here: " + run.StandardError;
}

bool WaitForFile(const std::filesystem::path &path, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::error_code ignored;
  while (!std::filesystem::exists(path, ignored)) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}
