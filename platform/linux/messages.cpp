#include "message_queue.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "application.h"
#include "exceptions.h"
#include "forms.h"

namespace {

struct TMessageSource {
  int Descriptor;
  TMessageHandler Handler;
};

std::vector<TMessageSource> &Sources() {
  static std::vector<TMessageSource> sources;
  return sources;
}

// The descriptor of a waiting message, or -1 when none is waiting. A wait
// that the system refuses (no memory for it, no descriptor left to poll)
// would be refused again at once, for ever, so it is raised instead.
int WaitingDescriptor(int timeout) {
  std::vector<pollfd> polled;
  for (const TMessageSource &source : Sources())
    polled.push_back({source.Descriptor, POLLIN, 0});
  int ready;
  do
    ready = poll(polled.data(), polled.size(), timeout);
  while (ready < 0 && errno == EINTR);
  if (ready < 0)
    throw EOutOfResources(std::string("Cannot wait for messages: ") + std::strerror(errno));
  for (const pollfd &entry : polled)
    if (ready > 0 && entry.revents != 0)
      return entry.fd;
  return -1;
}

} // namespace

void RegisterMessageSource(int descriptor, TMessageHandler handler) {
  Sources().push_back({descriptor, std::move(handler)});
}

void UnregisterMessageSource(int descriptor) {
  std::erase_if(Sources(), [descriptor](const TMessageSource &source) { return source.Descriptor == descriptor; });
}

bool HandleOneMessage(TMessageWait wait) {
  if (Sources().empty())
    return false;
  const int descriptor = WaitingDescriptor(wait == TMessageWait::No ? 0 : -1);
  const auto source = std::find_if(Sources().begin(), Sources().end(),
                                   [descriptor](const TMessageSource &s) { return s.Descriptor == descriptor; });
  if (source == Sources().end())
    return false;
  // The handler may unregister its own source, so it runs from a copy.
  const TMessageHandler handler = source->Handler;
  handler();
  return true;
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
