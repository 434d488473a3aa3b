#pragma once

#include <signal.h>

// A signal's disposition for as long as the object lives; the one before is
// restored after.
class TSignalDisposition {
public:
  TSignalDisposition(int signal, sighandler_t handler) : FSignal(signal) {
    struct sigaction replacement {};
    replacement.sa_handler = handler;
    FReplaced = sigaction(signal, &replacement, &FPrevious) == 0;
  }
  ~TSignalDisposition() {
    if (FReplaced)
      sigaction(FSignal, &FPrevious, nullptr);
  }
  TSignalDisposition(const TSignalDisposition &) = delete;
  TSignalDisposition &operator=(const TSignalDisposition &) = delete;

private:
  int FSignal;
  struct sigaction FPrevious {};
  bool FReplaced = false;
};
