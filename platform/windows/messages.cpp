#include "message_sources.h"

#include "application.h"
#include "exceptions.h"
#include "forms.h"

namespace {

int MessageSources = 0;

void Dispatch(const MSG &message) {
  TranslateMessage(&message);
  DispatchMessageA(&message);
}

// Handles one waiting message, if there is one, and tells whether there was.
bool HandleWaitingMessage() {
  MSG message;
  if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
    return false;
  Dispatch(message);
  return true;
}

} // namespace

void AddMessageSource() { ++MessageSources; }

void RemoveMessageSource() { --MessageSources; }

void TApplication::Run() {
  if (MainForm == nullptr)
    return;
  MainForm->Visible = true;
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0)
    Dispatch(message);
}

void TApplication::ProcessMessages() {
  while (HandleWaitingMessage()) {
  }
}

// Sleeps in WaitMessage until something arrives; a message sent by another
// thread is handled inside PeekMessage and leaves nothing to handle, so the
// wait goes on.
void TApplication::HandleMessage() {
  while (!HandleWaitingMessage()) {
    if (MessageSources == 0)
      throw EOutOfResources("No message can arrive: nothing is left that sends one");
    if (!WaitMessage())
      throw EOutOfResources("Cannot wait for messages");
  }
}
