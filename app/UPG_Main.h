#pragma once

#include <cstdint>
#include <string>

#include "forms.h"
#include "pace.h"
#include "timer.h"

// The component that the main form publishes to its description. It lives in
// a base listed before TForm, so it is built, and null, before the form
// reads the description and sets it; nothing overwrites it afterwards.
struct TForm1Published {
  TTimer *UPG_Timer = nullptr;
};

// The main form. It is never shown: building it is the whole upgrade, and
// its construction ends the process on every path.
class TForm1 : public TForm1Published, public TForm {
public:
  explicit TForm1(TComponent *Owner);

  // Published to the form description.
  void UPG_TimerTimer(TObject *Sender);
};

extern TForm1 *Form1;

// Milliseconds still to wait in the current pause; 0 outside a pause.
extern std::uint32_t UPG_Countdown;

// One tick of the pause countdown.
void LowerCountdown();

// The application's executable beside the one at `exeName`, with `extension`.
std::string ComposeApplicationPath(const std::string &exeName, const char *extension);

int FileIsPresent(const char *path);

// Single attempts and their paced repetitions: 1 for success, 0 for failure.
int TryRenameFile(const char *from, const char *to);
int RenameWithRetry(const char *from, const char *to);
int TryDeleteFile(const char *path);
int DeleteWithRetry(const char *path);
