#include <windows.h>

// MessageBoxA: the box shown by a process of its own, which the utility waits
// for.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "gtk_box.h"
#include "signal_disposition.h"

namespace {

// How the process that shows a box ends: the box was closed, or none could be shown.
constexpr int BoxClosed = 0;
constexpr int NoBox = 1;

[[noreturn]] void ShowBoxAndEnd(const char *text, const char *caption, UINT style) {
  _exit(ShowGtkBox(text, caption, style) ? BoxClosed : NoBox);
}

// The box is shown by a child process, forked before GTK is loaded, and the
// utility waits for it. GTK ends the process that shows it when its display
// goes (GDK's X I/O error handler calls exit(1), Wayland's likewise), and no
// handler of ours could return from there into GTK's broken state; a handler
// that does not return would have to jump out of the toolkit's own frames.
// The child takes that end with it, and the utility learns from the child's
// status whether the box was seen through to its closing. GTK never enters
// the utility's own process, so a run shows the same text, whether GTK is
// there or not.
//
// A launcher may have left SIGCHLD ignored, which exec keeps: the kernel would
// then reap the child itself and the wait would fail, counting a box that was
// seen and closed as none. The default holds while the child lives.
bool ShowBoxInChild(const char *text, const char *caption, UINT style) {
  const TSignalDisposition childrenAwaited(SIGCHLD, SIG_DFL);
  std::fflush(nullptr); // nothing buffered may be written twice
  const pid_t child = fork();
  if (child == 0)
    ShowBoxAndEnd(text, caption, style);
  if (child < 0)
    return false;
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR)
      return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == BoxClosed;
}

} // namespace

int MessageBoxA(HWND, const char *text, const char *caption, UINT style) noexcept {
  const char *shownText = text != nullptr ? text : "";
  const char *shownCaption = caption != nullptr ? caption : "Error";
  return ShowBoxInChild(shownText, shownCaption, style) ? IDOK : 0;
}
