#include <windows.h>

#include "UPG_Main.h"
#include "application.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  try {
    Application->Initialize();
    // Set before the form exists, so that an error box raised while it is
    // built bears the title.
    Application->Title = "Varnica Upgrade Utility";
    Application->CreateForm(Form1);
    Application->Run();
  } catch (const Exception &exception) {
    Application->ShowException(exception);
  } catch (...) {
    Application->ShowException(Exception(""));
  }
  return 0;
}
