#include "application.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <vector>

#include "exceptions.h"
#include "start_folder.h"

namespace {

// Descriptors 0 to 2 that are closed at start would be the first ones the
// process opens (its timer, a display's socket), and what is meant for
// standard error would go there. Each is held by /dev/null, close-on-exec,
// so that the new version still receives it closed, as the utility did.
[[gnu::constructor]] void HoldClosedStandardStreams() {
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream)
    if (fcntl(stream, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDWR | O_CLOEXEC) != stream)
      return;
}

std::string RunningProgramPath() {
  std::vector<char> path(256);
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0)
      throw Exception("Cannot find the path of the running program");
    if (static_cast<std::size_t>(length) < path.size())
      return std::string(path.data(), static_cast<std::size_t>(length));
    path.resize(path.size() * 2);
  }
}

// A folder renamed between reading the path and opening the folder is
// caught, and the path read again; a program whose image is gone (a
// "(deleted)" path) cannot be caught so, and keeps its path unpinned.
constexpr int PathReadings = 3;

} // namespace

// This layer has no windows.
TApplication::TApplication() : TComponent(nullptr) {}

std::string TApplication::ExeName() const {
  std::string path = RunningProgramPath();
  for (int reading = 1; reading < PathReadings && !PinStartFolder(path); ++reading)
    path = RunningProgramPath();
  return path;
}
