#include "folder_watch.h"

#include <poll.h>
#include <unistd.h>

#include <stdexcept>

TFolderWatch::TFolderWatch(const std::filesystem::path &dir, std::uint32_t mask) {
  FDescriptor = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (FDescriptor < 0 || inotify_add_watch(FDescriptor, dir.c_str(), mask) < 0)
    throw std::runtime_error("cannot watch " + dir.string());
}

TFolderWatch::~TFolderWatch() { close(FDescriptor); }

std::optional<TFolderWatch::TClock::time_point> TFolderWatch::NextEvent(const std::string &name,
                                                                        std::chrono::milliseconds timeout) {
  const TClock::time_point deadline = TClock::now() + timeout;
  for (;;) {
    while (FAt < FEnd) {
      const auto *event = reinterpret_cast<const inotify_event *>(FBuffer + FAt);
      FAt += sizeof(inotify_event) + event->len;
      if (event->len > 0 && name == event->name)
        return TClock::now();
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
    pollfd polled = {FDescriptor, POLLIN, 0};
    if (left.count() <= 0 || poll(&polled, 1, static_cast<int>(left.count())) <= 0)
      return std::nullopt;
    const ssize_t got = read(FDescriptor, FBuffer, sizeof FBuffer);
    FAt = 0;
    FEnd = got > 0 ? static_cast<std::size_t>(got) : 0;
  }
}
