/*
 * Finds the process running a program by scanning /proc for a numeric entry whose exe is the same
 * file, then polls that process's /proc syscall line every millisecond until a condition on the
 * call holds or 30 seconds pass. WaitUntil looks the pid up until one is found and keeps it
 * afterwards. StringIn reads a name argument out of the process's own memory.
 */
#include "process_watch.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The string at `address` in the memory of process `pid`.
std::string StringIn(pid_t pid, unsigned long address) {
  // Reads at most 4096 bytes at the address; a failed open or read gives an empty string.
  const int memory = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  std::string text(4096, '\0');
  const ssize_t read = memory == -1 ? -1 : pread(memory, text.data(), text.size(), static_cast<off_t>(address));
  if (memory != -1)
    close(memory);
  text.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
  return text.substr(0, text.find('\0'));
}

// The call process `pid` is in, and its first four arguments, as /proc tells
// them while the process is stopped or sleeping in it; empty otherwise.
std::vector<std::string> CallOf(pid_t pid) {
  std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
  // The call number, then four arguments in hex; a line of fewer fields, as for a running process,
  // gives empty.
  std::vector<std::string> fields(5);
  for (std::string &field : fields)
    if (!(syscall >> field))
      return {};
  return fields;
}

template <class TCondition> bool WaitUntil(const fs::path &program, TCondition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  pid_t pid = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // Once found, the pid is kept even if that process ends.
    if (pid == 0)
      pid = ProcessRunning(program);
    if (pid != 0 && condition(pid, CallOf(pid)))
      return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

} // namespace

pid_t ProcessRunning(const fs::path &program) {
  std::error_code ignored;
  for (const fs::directory_entry &entry : fs::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    // Errors from equivalent, such as an unreadable exe link, count as no match.
    if (name.find_first_not_of("0123456789") == std::string::npos &&
        fs::equivalent(entry.path() / "exe", program, ignored))
      return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

bool WaitUntilInCallOn(const fs::path &program, long number, const std::string &name) {
  return WaitUntil(program, [&](pid_t pid, const std::vector<std::string> &call) {
    return !call.empty() && call[0] == std::to_string(number) &&
           StringIn(pid, std::stoul(call[2], nullptr, 16)) == name;
  });
}

bool WaitUntilPausing(const fs::path &program) {
  return WaitUntil(program, [](pid_t, const std::vector<std::string> &call) {
    // The timeout is an int: -1, for ever.
    return !call.empty() && call[0] == std::to_string(SYS_poll) &&
           static_cast<int>(std::stoul(call[3], nullptr, 16)) == -1;
  });
}
