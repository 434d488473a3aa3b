#include "timer_descriptors.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

std::vector<int> OpenTimerDescriptors() {
  std::vector<int> timers;
  std::error_code ignored;
  for (const auto &entry : fs::directory_iterator("/proc/self/fd", ignored))
    if (fs::read_symlink(entry.path(), ignored).string() == "anon_inode:[timerfd]")
      timers.push_back(std::stoi(entry.path().filename().string()));
  return timers;
}
