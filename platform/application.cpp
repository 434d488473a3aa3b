#include "application.h"

#include <cstddef>
#include <new>

namespace {

// The application object is built in place before the program's own code
// runs, and never destroyed. Its construction allocates nothing, so no
// memory shortage can strike before WinMain's guard.
alignas(TApplication) std::byte ApplicationStorage[sizeof(TApplication)];

// Every allocation that finds no memory raises EOutOfMemory, from before the
// program's own code runs, so that it reaches the error box from anywhere in
// WinMain's guarded block. Only the handler that operator new calls is
// replaced, not operator new itself, which a sanitizer's replacement of its
// own would clash with.
[[noreturn]] void RaiseOutOfMemory() { throw EOutOfMemory(); }

TApplication *MakeApplication() {
  std::set_new_handler(RaiseOutOfMemory);
  return ::new (ApplicationStorage) TApplication;
}

} // namespace

TApplication *Application = MakeApplication();
void (*InitProc)() = nullptr;

void TApplication::Initialize() {
  if (InitProc != nullptr)
    InitProc();
}

std::string ErrorBoxText(const std::string &message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
    return message + ".";
  return message;
}

void TApplication::ShowException(const Exception &E) noexcept {
  try {
    ShowErrorBox(ErrorBoxText(E.Message).c_str());
  } catch (...) {
    // No memory for the text with its full stop: the message as it stands.
    ShowErrorBox(E.Message.c_str());
  }
}

void TApplication::NormalizeTopMosts() { ++FTopMostLevel; }

void TApplication::RestoreTopMosts() {
  if (FTopMostLevel > 0)
    --FTopMostLevel;
}

void TApplication::HookMainWindow(TWindowHook Hook) { FWindowHooks.push_back(Hook); }

void TApplication::UnhookMainWindow(TWindowHook Hook) noexcept { std::erase(FWindowHooks, Hook); }

// It runs inside a window procedure, where nothing may be raised: it
// allocates nothing.
bool TApplication::HookedMessage(TMessage &Message) const {
  for (const TWindowHook hook : FWindowHooks)
    if (hook(Message))
      return true;
  return false;
}
