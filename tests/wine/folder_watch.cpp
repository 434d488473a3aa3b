#include "folder_watch.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

TFolderWatch::TFolderWatch(const std::filesystem::path &dir, std::uint32_t mask) {
  FDescriptor = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (FDescriptor < 0 || inotify_add_watch(FDescriptor, dir.c_str(), mask) < 0)
    throw std::runtime_error("cannot watch " + dir.string());
}

TFolderWatch::~TFolderWatch() { close(FDescriptor); }

std::optional<TFolderWatch::TEvent> TFolderWatch::NextEvent(std::chrono::milliseconds timeout) {
  const TClock::time_point deadline = TClock::now() + timeout;
  while (FAt >= FEnd) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
    pollfd polled = {FDescriptor, POLLIN, 0};
    if (poll(&polled, 1, static_cast<int>(std::max(left.count(), 0L))) <= 0)
      return std::nullopt;
    const ssize_t got = read(FDescriptor, FBuffer, sizeof FBuffer);
    FAt = 0;
    FEnd = got > 0 ? static_cast<std::size_t>(got) : 0;
  }
  const auto *event = reinterpret_cast<const inotify_event *>(FBuffer + FAt);
  FAt += sizeof(inotify_event) + event->len;
  return TEvent{event->len > 0 ? event->name : "", event->mask, TClock::now()};
}

std::optional<TFolderWatch::TClock::time_point> TFolderWatch::NextEvent(const std::string &name,
                                                                        std::chrono::milliseconds timeout) {
  return NextEvent(name, ~std::uint32_t{0}, timeout);
}

std::optional<TFolderWatch::TClock::time_point> TFolderWatch::NextEvent(const std::string &name, std::uint32_t mask,
                                                                        std::chrono::milliseconds timeout) {
  const TClock::time_point deadline = TClock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
    const std::optional<TEvent> event = NextEvent(left);
    if (!event)
      return std::nullopt;
    if (event->Name == name && (event->Mask & mask) != 0)
      return event->Seen;
  }
}
