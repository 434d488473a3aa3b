#include "folder_lock.h"

#include <windows.h>

#include "exceptions.h"
#include "pace.h"

// The lock is a file in the folder, opened for writing and shared with
// nobody: only a process that may write the folder can create it, and only
// one that may write the file can open it so, so nobody who may not change
// the folder can keep its runs waiting. It lives in the folder itself, so
// runs that reach the folder by any path, from any session, meet there. It
// is deleted when its handle is closed, which the system does at the end or
// death of the process; a file that a power cut left is opened again by the
// next run. The handle is not inheritable, so the new version, started with
// handle inheritance on, does not hold the lock on.

namespace {

const char LockFileName[] = "Varnica_Upgrade_Utility.lock";

HANDLE Held = INVALID_HANDLE_VALUE;

void DispatchPendingMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

// The pause between two tries for the lock, as long as one between two
// attempts at a file. The wait may be long (the other run may have a box
// open), and a thread that owns windows and stops handling its messages
// holds up every program that sends to all windows; so the messages are
// handled meanwhile.
void PauseHandlingMessages() {
  const ULONGLONG end = GetTickCount64() + LockRetryMilliseconds;
  for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
    const DWORD woken =
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(end - now), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (woken == WAIT_OBJECT_0)
      DispatchPendingMessages();
    else if (woken != WAIT_TIMEOUT)
      Sleep(static_cast<DWORD>(end - now));
  }
}

// What a refused open of the lock's file tells.
enum class TRefusal {
  Held,         // another run holds the lock, or its file is being deleted as that run ends
  Unchangeable, // this process may not create the file: it cannot change the folder either
  Unreachable,  // the folder cannot be reached for the moment (a network share dropping)
  Final,        // waiting would not end it
};

// A file being deleted refuses its open as a file that may not be written
// does; it is told by being there.
TRefusal AccessRefusal(const char *path) {
  if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND)
    return TRefusal::Unchangeable;
  return TRefusal::Held;
}

TRefusal RefusalOf(DWORD error, const char *path) {
  switch (error) {
  case ERROR_SHARING_VIOLATION:
  case ERROR_LOCK_VIOLATION:
    return TRefusal::Held;
  case ERROR_ACCESS_DENIED:
    return AccessRefusal(path);
  case ERROR_WRITE_PROTECT:
    return TRefusal::Unchangeable;
  case ERROR_BAD_NETPATH:
  case ERROR_NETNAME_DELETED:
  case ERROR_UNEXP_NET_ERR:
  case ERROR_NETWORK_BUSY:
  case ERROR_SEM_TIMEOUT:
    return TRefusal::Unreachable;
  default:
    return TRefusal::Final;
  }
}

[[noreturn]] void RaiseLockFailure(const std::string &path, DWORD error) {
  char reason[256] = "";
  if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, reason,
                     sizeof reason, nullptr) == 0)
    wsprintfA(reason, "error %lu", static_cast<unsigned long>(error));
  std::string message = "The upgrade folder's lock '" + path + "' cannot be had: " + reason;
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  throw Exception(message);
}

} // namespace

// Without the lock no run that may change the folder touches it: a run that
// went on alone could meet another one there, and the two would remove both
// versions. So a lock held by another run, or a folder out of reach, is
// waited for, paced.
bool LockUpgradeFolder(const std::string &folder) {
  const std::string path = folder + LockFileName;
  SECURITY_ATTRIBUTES notInherited{sizeof notInherited, nullptr, FALSE};
  bool waited = false;
  for (;;) {
    Held = CreateFileA(path.c_str(), GENERIC_WRITE | DELETE, 0, &notInherited, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (Held != INVALID_HANDLE_VALUE)
      return waited;
    const DWORD error = GetLastError();
    switch (RefusalOf(error, path.c_str())) {
    case TRefusal::Held:
      waited = true;
      break;
    case TRefusal::Unchangeable:
      return waited;
    case TRefusal::Unreachable:
      break;
    case TRefusal::Final:
      RaiseLockFailure(path, error);
    }
    PauseHandlingMessages();
  }
}

// The file is deleted when its handle closes, at the exit just after the
// start.
void RemoveUpgradeFolderLockFile() {}
