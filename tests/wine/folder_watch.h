#pragma once

// What happens to the entries of a folder, seen through inotify as it
// happens, whichever process does it: under Wine the wineserver opens a file
// for each attempt to remove or rename it.

#include <sys/inotify.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

class TFolderWatch {
public:
  using TClock = std::chrono::steady_clock;

  struct TEvent {
    std::string Name;   // the entry's; empty for the folder itself
    std::uint32_t Mask; // what happened to it (IN_OPEN, ...)
    TClock::time_point Seen;
  };

  // Watches `dir` for the events of `mask` (IN_OPEN, ...).
  TFolderWatch(const std::filesystem::path &dir, std::uint32_t mask);
  ~TFolderWatch();
  TFolderWatch(const TFolderWatch &) = delete;
  TFolderWatch &operator=(const TFolderWatch &) = delete;

  // The next event, on whichever entry; nothing when none came within
  // `timeout`.
  std::optional<TEvent> NextEvent(std::chrono::milliseconds timeout);
  // When the next event on the entry `name` came; nothing when none came
  // within `timeout`. Events on other entries are passed over, and so are
  // those of the entry outside `mask` where one is given.
  std::optional<TClock::time_point> NextEvent(const std::string &name, std::chrono::milliseconds timeout);
  std::optional<TClock::time_point> NextEvent(const std::string &name, std::uint32_t mask,
                                              std::chrono::milliseconds timeout);

private:
  int FDescriptor = -1;
  // Events read but not yet looked at.
  alignas(inotify_event) char FBuffer[4096];
  std::size_t FAt = 0, FEnd = 0;
};
