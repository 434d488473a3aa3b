#include <windows.h>

// MessageBoxA: the box shown by a process of its own, which the utility waits
// for.

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "gtk_box.h"
#include "signal_disposition.h"

namespace {

// How the process that shows a box ends: the box was closed, or none could be shown.
constexpr int BoxClosed = 0;
constexpr int NoBox = 1;

// Where the kernel offers no close_range (before Linux 5.9), the open
// descriptors are read from /proc; the one that reads them goes last.
void CloseDescriptorsListed() {
  DIR *descriptors = opendir("/proc/self/fd");
  if (descriptors == nullptr)
    return;
  const int listing = dirfd(descriptors);
  while (const dirent *entry = readdir(descriptors)) {
    const int descriptor = std::atoi(entry->d_name);
    if (descriptor > STDERR_FILENO && descriptor != listing)
      close(descriptor);
  }
  closedir(descriptors);
}

// The box's process holds nothing of the utility's but the standard streams:
// not the folder's lock, which would otherwise outlast the utility for as
// long as the box stays open, nor the files the run holds.
void CloseInheritedDescriptors() {
  if (close_range(STDERR_FILENO + 1, ~0U, 0) != 0)
    CloseDescriptorsListed();
}

// A box whose utility has ended answers nobody: it goes with the utility.
// The utility may have ended before the request was made.
void EndWithParent(pid_t parent) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
    _exit(NoBox);
}

[[noreturn]] void ShowBoxAndEnd(pid_t parent, const char *text, const char *caption, UINT style) {
  EndWithParent(parent);
  CloseInheritedDescriptors();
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
  if (!GtkMayFindADisplay())
    return false;
  const TSignalDisposition childrenAwaited(SIGCHLD, SIG_DFL);
  std::fflush(nullptr); // nothing buffered may be written twice
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0)
    ShowBoxAndEnd(parent, text, caption, style);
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
