#include "folder_lock.h"

#include <windows.h>

#include <sddl.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

// The lock is a named mutex. Windows hands a mutex whose owner has ended on
// to the next waiter as abandoned, so a run that ends or dies, however, lets
// the next one go, and nothing is left to clean up. Its handle is not
// inheritable, so the new version, started with handle inheritance on, does
// not hold the lock on.
//
// The name lies in the Global namespace: the folder is the machine's, and two
// runs in one folder from two sessions (two users logged on at once, a
// remote desktop) must take turns as well. Creating a mutex there needs no
// privilege.

namespace {

// What a call that fills a buffer of the given size gives: the length it
// wrote, the size it needs when the buffer is too small, or 0 on failure;
// `fallback` where it fails.
template <class TFill> std::string Filled(TFill fill, const std::string &fallback) {
  std::string text(MAX_PATH, '\0');
  DWORD length = fill(text.data(), static_cast<DWORD>(text.size()));
  if (length >= text.size()) {
    text.resize(length);
    length = fill(text.data(), static_cast<DWORD>(text.size()));
  }
  if (length == 0 || length >= text.size())
    return fallback;
  text.resize(length);
  return text;
}

// The folder as every run names it by that path: its full path, with long
// names for short ones, in upper case, as the file system ignores case.
std::string CanonicalFolder(const std::string &folder) {
  const std::string full =
      Filled([&](char *buffer, DWORD size) { return GetFullPathNameA(folder.c_str(), size, buffer, nullptr); }, folder);
  std::string canonical =
      Filled([&](char *buffer, DWORD size) { return GetLongPathNameA(full.c_str(), buffer, size); }, full);
  CharUpperBuffA(canonical.data(), static_cast<DWORD>(canonical.size()));
  return canonical;
}

// FNV-1a. Two folders whose names collide only take turns needlessly.
std::uint64_t HashOf(const std::string &text) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char byte : text) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 1099511628211ULL;
  }
  return hash;
}

// A mutex name may hold no backslash and is limited in length, so the path
// is named by its hash.
std::string MutexNameOfPath(const std::string &folder) {
  char name[64];
  std::snprintf(name, sizeof name, "Global\\Varnica_Upgrade_Utility.%016llx",
                static_cast<unsigned long long>(HashOf(CanonicalFolder(folder))));
  return name;
}

// What every path to the folder shares, whether it comes through a drive
// letter that subst or a mapped drive puts onto it, a junction, a linked
// folder or the folder's UNC path: the volume's serial number and the
// folder's file index. The folder is opened only to ask, sharing
// everything, so that nobody is kept from it meanwhile. Two folders that
// share both only take turns needlessly (Wine's index is the Unix inode
// alone, so folders on two Unix file systems under one drive letter can).
std::optional<std::string> MutexNameOfIdentity(const std::string &folder) {
  const HANDLE handle =
      CreateFileA(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return std::nullopt;
  BY_HANDLE_FILE_INFORMATION information;
  const BOOL known = GetFileInformationByHandle(handle, &information);
  CloseHandle(handle);
  if (!known)
    return std::nullopt;
  char name[64];
  std::snprintf(name, sizeof name, "Global\\Varnica_Upgrade_Utility.%08lx.%08lx%08lx",
                static_cast<unsigned long>(information.dwVolumeSerialNumber),
                static_cast<unsigned long>(information.nFileIndexHigh),
                static_cast<unsigned long>(information.nFileIndexLow));
  return name;
}

// A folder that cannot be asked for its identity is named by its path, so
// that runs by that path still take turns.
std::string MutexNameOf(const std::string &folder) {
  if (std::optional<std::string> name = MutexNameOfIdentity(folder))
    return *name;
  return MutexNameOfPath(folder);
}

// Every user may wait for the mutex, so that runs of two users take turns
// too; nobody needs more than that, as the system releases it.
const char MutexSecurity[] = "D:(A;;0x00100000;;;WD)"; // SYNCHRONIZE for everyone

HANDLE OpenFolderMutex(const std::string &folder) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(MutexSecurity, SDDL_REVISION_1,
                                                            &attributes.lpSecurityDescriptor, nullptr))
    return nullptr;
  const HANDLE mutex = CreateMutexExA(&attributes, MutexNameOf(folder).c_str(), 0, SYNCHRONIZE);
  LocalFree(attributes.lpSecurityDescriptor);
  return mutex;
}

void DispatchPendingMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

// The wait may be long (the other run may have a box open), and a thread
// that owns windows and stops handling its messages holds up every program
// that sends to all windows; so the messages are handled while it waits.
// An abandoned mutex is owned all the same: the run before died.
bool WaitForOwnership(HANDLE mutex) {
  for (;;) {
    const DWORD woken = MsgWaitForMultipleObjectsEx(1, &mutex, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (woken == WAIT_OBJECT_0 || woken == WAIT_ABANDONED_0)
      return true;
    if (woken != WAIT_OBJECT_0 + 1)
      return false;
    DispatchPendingMessages();
  }
}

// The pause between two tries for a lock that cannot be had, as long as
// one between two attempts at a file, handling messages as the wait does.
void PauseHandlingMessages() {
  const ULONGLONG end = GetTickCount64() + 300;
  for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
    const DWORD woken =
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(end - now), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (woken == WAIT_OBJECT_0)
      DispatchPendingMessages();
    else if (woken != WAIT_TIMEOUT)
      Sleep(static_cast<DWORD>(end - now));
  }
}

} // namespace

// Without the mutex no run may touch the folder: a run that went on alone
// could meet another one there, and the two would remove both versions. So
// where the name cannot be had (another process made an object of another
// kind under it, or a mutex that this user may not wait for; no memory),
// the run waits as for a held lock, trying again after each pause. A local
// user can thus keep runs waiting, but never make one go on unguarded. The
// name stays the machine's rather than one that only this user could make
// (a private namespace bound to the user, the session's own namespace):
// runs of two users in one folder must take turns too, and a run that took
// another name than the others would guard nothing.
void LockUpgradeFolder(const std::string &folder) {
  for (;;) {
    const HANDLE mutex = OpenFolderMutex(folder);
    if (mutex != nullptr) {
      if (WaitForOwnership(mutex))
        return; // never closed nor released: the lock lasts as long as the process
      CloseHandle(mutex);
    }
    PauseHandlingMessages();
  }
}
