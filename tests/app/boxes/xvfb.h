#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "run.h"

// A virtual X display of its own, so that real boxes can be shown, found and
// closed without a desktop. It runs from construction to destruction.
class TXvfb {
public:
  TXvfb();
  ~TXvfb();
  TXvfb(const TXvfb &) = delete;
  TXvfb &operator=(const TXvfb &) = delete;

  const std::string &Display() const { return FDisplay; }
  // The environment of the test run with this display and no other.
  std::vector<std::string> Environment() const;

  // The window with exactly this title, waited for; empty when none appears.
  std::string FindWindow(const std::string &title) const;
  // Gives the window the keyboard focus and types `key` (an X key name) into it.
  bool PressKey(const std::string &window, const std::string &key) const;
  // Whether the window manager has framed the window with a title bar above
  // it, where the window's title shows.
  bool HasTitleBar(const std::string &window) const;
  // Cuts the connection of the program that made the window, as xkill does.
  bool KillClient(const std::string &window) const;
  // The window's picture with the frame the window manager gave it, in
  // ImageMagick's `format` ("png", "rgb", ...), 8 bits a sample.
  std::string Capture(const std::string &window, const std::string &format) const;

private:
  TRunResult Tool(const std::vector<std::string> &arguments) const;

  pid_t FServer = -1;
  std::string FDisplay;
};

// A plain window manager on a virtual display, so that windows get the
// title bar that shows their caption, as on a desktop.
class TWindowManager {
public:
  explicit TWindowManager(const TXvfb &display);
  ~TWindowManager();
  TWindowManager(const TWindowManager &) = delete;
  TWindowManager &operator=(const TWindowManager &) = delete;

private:
  pid_t FManager = -1;
};
