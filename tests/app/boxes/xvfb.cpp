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

// Starts `arguments` (the first is the program, looked up on the path) with
// `actions` applied to its descriptors, and is done with `actions`.
pid_t Spawn(std::vector<std::string> arguments, posix_spawn_file_actions_t &actions) {
  std::vector<char *> argv;
  for (std::string &argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  const int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0)
    throw std::runtime_error("cannot start " + arguments[0]);
  return child;
}

pid_t StartServer(int reportTo) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, reportTo, DisplayDescriptor);
  return Spawn(
      {"Xvfb", "-displayfd", std::to_string(DisplayDescriptor), "-nolisten", "tcp", "-screen", "0", "1024x768x24"},
      actions);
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

void Stop(pid_t child) {
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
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
    Stop(FServer);
    throw std::runtime_error("Xvfb reported no display");
  }
  FDisplay = ":" + number;
}

TXvfb::~TXvfb() { Stop(FServer); }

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
  return FirstLine(
      Tool({"/usr/bin/xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"}).StandardOutput);
}

bool TXvfb::PressKey(const std::string &window, const std::string &key) const {
  const TRunResult result = Tool({"/usr/bin/xdotool", "windowfocus", "--sync", window, "key", key});
  return result.Exited && result.ExitStatus == 0;
}

bool TXvfb::HasTitleBar(const std::string &window) const {
  // A framed window is a child of its frame and lies below the title bar in
  // it; an unframed one is a child of the root window.
  const std::string info = Tool({"/usr/bin/xwininfo", "-all", "-id", window}).StandardOutput;
  const std::size_t parent = info.find("Parent window id:");
  const std::string offset = "Relative upper-left Y:";
  const std::size_t at = info.find(offset);
  if (parent == std::string::npos || at == std::string::npos)
    return false;
  const bool childOfRoot = FirstLine(info.substr(parent)).find("(the root window)") != std::string::npos;
  return !childOfRoot && std::stoi(info.substr(at + offset.size())) > 0;
}

bool TXvfb::KillClient(const std::string &window) const {
  const TRunResult result = Tool({"/usr/bin/xdotool", "windowkill", window});
  return result.Exited && result.ExitStatus == 0;
}

std::string TXvfb::Capture(const std::string &window, const std::string &format) const {
  return Tool({"/usr/bin/import", "-window", window, "-frame", "-depth", "8", format + ":-"}).StandardOutput;
}

TWindowManager::TWindowManager(const TXvfb &display) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // It warns of every font charset the display lacks, on its standard output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  FManager = Spawn({"twm", "-display", display.Display(), "-f", TESTS_SOURCE_DIR "/app/boxes/twmrc"}, actions);
}

TWindowManager::~TWindowManager() { Stop(FManager); }
