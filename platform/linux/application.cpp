#include "application.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>
#include <vector>

#include "exceptions.h"
#include "forms.h"
#include "messages.h"
#include "standard_error.h"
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

// The text of the application window, which this layer does not have: the
// error box's caption. Like a window's text it holds up to 255 characters,
// and it is set before the title, without allocating, so that the error box
// for memory that ran out while the title was set still bears it.
char ApplicationWindowText[256] = "";

} // namespace

// This layer has no windows: the title is only the error box's caption.
TApplication::TApplication() : TComponent(nullptr) {}

void TApplication::SetTitle(const char *title) {
  const std::size_t length = std::string_view(title).copy(ApplicationWindowText, sizeof ApplicationWindowText - 1);
  ApplicationWindowText[length] = '\0';
  FTitle = title;
}

void TApplication::Run() {
  if (MainForm == nullptr)
    return;
  MainForm->Visible = true;
  // This layer has no windows, so nothing ever closes the main form.
  for (;;)
    HandleMessage();
}

void TApplication::ProcessMessages() {
  while (HandleOneMessage(TMessageWait::No)) {
  }
}

// A caller that waits for a message would otherwise wait for ever, at full
// speed, for one that cannot come.
void TApplication::HandleMessage() {
  if (!HandleOneMessage(TMessageWait::UntilOneArrives))
    throw EOutOfResources("No message can arrive: nothing is left that sends one");
}

void TApplication::ShowErrorBox(const char *text) noexcept {
  if (MessageBoxA(nullptr, text, ApplicationWindowText, MB_ICONERROR | MB_OK) == 0)
    WriteLineToStandardError(ApplicationWindowText, text);
}

namespace {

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

std::string TApplication::ExeName() const {
  std::string path = RunningProgramPath();
  for (int reading = 1; reading < PathReadings && !PinStartFolder(path); ++reading)
    path = RunningProgramPath();
  return path;
}
