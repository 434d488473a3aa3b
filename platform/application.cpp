#include "application.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <new>
#include <vector>

#include "exceptions.h"
#include "forms.h"
#include "message_box.h"
#include "messages.h"

namespace {

// The application object is built in place before the program's own code
// runs, and never destroyed. Its construction allocates nothing, so no
// memory shortage can strike before WinMain's guard.
alignas(TApplication) std::byte ApplicationStorage[sizeof(TApplication)];

// Descriptors 0 to 2 that are closed at start would be the first ones the
// process opens (its timer, a display's socket), and what is meant for
// standard error would go there. Each is held by /dev/null, close-on-exec,
// so that the new version still receives it closed, as the utility did.
[[gnu::constructor]] void HoldClosedStandardStreams() {
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream)
    if (fcntl(stream, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDWR | O_CLOEXEC) != stream)
      return;
}

} // namespace

TApplication *Application = ::new (ApplicationStorage) TApplication;
void (*InitProc)() = nullptr;

void TApplication::Initialize() {
  if (InitProc != nullptr)
    InitProc();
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

std::string ErrorBoxText(const std::string &message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
    return message + ".";
  return message;
}

void TApplication::ShowException(const Exception &E) noexcept {
  try {
    MessageBoxA(nullptr, ErrorBoxText(E.Message).c_str(), Title.c_str(), MB_ICONERROR | MB_OK);
  } catch (...) {
    // No memory for the text with its full stop: the message as it stands.
    MessageBoxA(nullptr, E.Message.c_str(), Title.c_str(), MB_ICONERROR | MB_OK);
  }
}

std::string TApplication::ExeName() const {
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

void TApplication::NormalizeTopMosts() { ++FTopMostLevel; }

void TApplication::RestoreTopMosts() {
  if (FTopMostLevel > 0)
    --FTopMostLevel;
}
