#pragma once

#include <windows.h>

#include <new>
#include <string>
#include <vector>

#include "components.h"
#include "exceptions.h"

class TForm;

// A message to the application window as a hook sees it. The hook that
// handles it sets Result, the window's answer.
struct TMessage {
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
  LRESULT Result;
};

// Sees a message before the application window handles it; true when it
// handled the message itself.
using TWindowHook = bool (*)(TMessage &Message);

// The application object. The layer makes the one instance, Application,
// before the program's own code runs, and never destroys it: a form under
// construction may end the process at any moment, and nothing must then
// tear down the half-built form.
class TApplication : public TComponent {
public:
  TApplication();

  // Runs the start-up hook, InitProc, when one is registered.
  void Initialize();

  // Allocates a form, stores it in `reference` and only then constructs it.
  // When the construction raises, `reference` becomes null again, the memory
  // is freed and the error passes on.
  template <class TFormClass> void CreateForm(TFormClass *&reference);

  // Shows the main form and handles messages until the application ends.
  void Run();
  // Handles every waiting message and returns without waiting.
  void ProcessMessages();
  // Handles one waiting message, or sleeps until one arrives and handles it.
  // Raises EOutOfResources when no message can arrive or the wait fails.
  void HandleMessage();

  // The error box: the error's message, with a full stop added where it ends
  // in something that sorts above one, under the application's title. It
  // raises nothing, whatever runs short.
  void ShowException(const Exception &E) noexcept;

  // The full path of the running executable, however long.
  std::string ExeName() const;

  // Keep the application's always-on-top windows from covering a box. Only
  // the outermost of nested pairs moves them; this layer has no such windows.
  void NormalizeTopMosts();
  void RestoreTopMosts();

  // The hooks of the application window, asked in the order they were set.
  // Unhooking removes a hook however often it was set, and changes nothing
  // for one that is not; neither may be done by a hook while it handles a
  // message. Where the layer has no windows, no message reaches them.
  void HookMainWindow(TWindowHook Hook);
  void UnhookMainWindow(TWindowHook Hook) noexcept;
  // Offers `Message` to the hooks; true when one of them handled it.
  bool HookedMessage(TMessage &Message) const;

  // The application's title: the text of the application window, and so the
  // error box's caption.
  class TTitle {
  public:
    explicit TTitle(TApplication &application) : FApplication(application) {}
    TTitle &operator=(const char *title) {
      FApplication.SetTitle(title);
      return *this;
    }
    operator const std::string &() const { return FApplication.FTitle; }

  private:
    TApplication &FApplication;
  };

  TTitle Title{*this};
  TForm *MainForm = nullptr;
  // The hidden application window; null where the layer has no windows.
  HWND Handle = nullptr;

private:
  void SetTitle(const char *title);
  // Shows the error box with `text`, owned as the target's windows allow.
  void ShowErrorBox(const char *text) noexcept;

  std::string FTitle;
  int FTopMostLevel = 0;
  std::vector<TWindowHook> FWindowHooks;
};

extern TApplication *Application;
extern void (*InitProc)();

// The error box's text for an error message.
std::string ErrorBoxText(const std::string &message);

template <class TFormClass> void TApplication::CreateForm(TFormClass *&reference) {
  void *storage = ::operator new(sizeof(TFormClass));
  reference = static_cast<TFormClass *>(storage);
  try {
    ::new (storage) TFormClass(this);
  } catch (...) {
    reference = nullptr;
    ::operator delete(storage);
    throw;
  }
  if (MainForm == nullptr)
    MainForm = reference;
}
