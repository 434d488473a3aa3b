#include "xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

extern char **environ;

namespace {

// The descriptor on which the server reports the display it took.
constexpr int DisplayDescriptor = 3;
constexpr std::chrono::seconds StartTimeout{20};
// Long enough for a box to come up on a busy machine.
constexpr std::chrono::seconds ToolTimeout{30};

pid_t StartServer(int reportTo) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, reportTo, DisplayDescriptor);
  const std::string descriptor = std::to_string(DisplayDescriptor);
  std::vector<std::string> arguments = {"Xvfb", "-displayfd", descriptor, "-nolisten", "tcp", "-screen", "0",
                                        "1024x768x24"};
  std::vector<char *> argv;
  for (std::string &argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t server = -1;
  const int failed = posix_spawnp(&server, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0)
    throw std::runtime_error("cannot start Xvfb");
  return server;
}

// The first line written to `descriptor`; empty when none came in time.
std::string ReadLine(int descriptor) {
  const auto deadline = std::chrono::steady_clock::now() + StartTimeout;
  std::string line;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd polled{descriptor, POLLIN, 0};
    if (poll(&polled, 1, 100) <= 0)
      continue;
    char c = 0;
    if (read(descriptor, &c, 1) != 1)
      break;
    if (c == '\n')
      return line;
    line += c;
  }
  return {};
}

void StopServer(pid_t server) {
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
}

std::string FirstLine(const std::string &text) { return text.substr(0, text.find('\n')); }

} // namespace

TXvfb::TXvfb() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  try {
    FServer = StartServer(ends[1]);
  } catch (...) {
    close(ends[0]);
    close(ends[1]);
    throw;
  }
  close(ends[1]);
  const std::string number = ReadLine(ends[0]);
  close(ends[0]);
  if (number.empty()) {
    StopServer(FServer);
    throw std::runtime_error("Xvfb reported no display");
  }
  FDisplay = ":" + number;
}

TXvfb::~TXvfb() { StopServer(FServer); }

std::vector<std::string> TXvfb::Environment() const {
  std::vector<std::string> environment = EnvironmentWithoutDisplay();
  environment.push_back("DISPLAY=" + FDisplay);
  return environment;
}

TRunResult TXvfb::Tool(const std::vector<std::string> &arguments) const {
  TRunOptions options;
  options.Environment = Environment();
  options.Timeout = ToolTimeout;
  return Run(arguments, options);
}

std::string TXvfb::FindWindow(const std::string &title) const {
  return FirstLine(Tool({"/usr/bin/xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"})
                       .StandardOutput);
}

bool TXvfb::PressKey(const std::string &window, const std::string &key) const {
  const TRunResult result = Tool({"/usr/bin/xdotool", "windowfocus", "--sync", window, "key", key});
  return result.Exited && result.ExitStatus == 0;
}

std::string TXvfb::Capture(const std::string &window, const std::string &format) const {
  return Tool({"/usr/bin/import", "-window", window, "-depth", "8", format + ":-"}).StandardOutput;
}
