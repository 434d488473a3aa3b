#include "application.h"

#include <unistd.h>

#include <vector>

#include "exceptions.h"
#include "forms.h"
#include "message_box.h"
#include "messages.h"

TApplication *Application = new TApplication;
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

void TApplication::HandleMessage() { HandleOneMessage(TMessageWait::UntilOneArrives); }

std::string ErrorBoxText(const std::string &message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
    return message + ".";
  return message;
}

void TApplication::ShowException(const Exception &E) {
  MessageBoxA(nullptr, ErrorBoxText(E.Message).c_str(), Title.c_str(), MB_ICONERROR | MB_OK);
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
