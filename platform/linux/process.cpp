#include "process.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "start_errors.h"
#include "start_folder.h"

extern char **environ;

namespace Rtl {

namespace {

// How the start's own failures read in the runtime library's numbering. A
// program that a process still writes to is held as Windows holds a file
// opened without sharing.
constexpr TErrorTranslation<int> StartErrors[] = {
    {ENOMEM, ErrNoMemory},
    {EAGAIN, ErrAgain},
    {ETXTBSY, ErrHeld},
};

// What Windows would tell by GetFileAttributesA failing.
bool NoEntryAt(const char *path) {
  struct stat file {};
  return stat(path, &file) != 0;
}

// Linux also reports ENOENT for a program that is there but whose loader or
// script interpreter is missing; on Windows that program could not be
// created (21), and only a program that is itself gone is "not found" (2).
int TranslateStartError(int systemError, const char *path) {
  if (systemError == ENOENT)
    return NoEntryAt(path) ? ErrNoEntry : ErrExecFormat;
  return TranslateError(StartErrors, systemError, ErrExecFormat);
}

// The first process of a PID namespace (a container whose entry point is
// the utility) takes every other process of the namespace with it when it
// ends, a new version started beside it too.
bool EndTakesEveryProcessAlong() { return getpid() == 1; }

// There the new version takes the utility's place, and lives on.
int ExecuteInPlace(const char *path, const std::vector<char *> &arguments) {
  execve(path, arguments.data(), environ);
  return Fail(TranslateStartError(errno, path));
}

int SpawnAndExit(const char *path, const std::vector<char *> &arguments) {
  if (NoEntryAt(path))
    return Fail(ErrNoEntry);
  if (EndTakesEveryProcessAlong())
    return ExecuteInPlace(path, arguments);
  pid_t child = 0;
  const int error = posix_spawn(&child, path, nullptr, nullptr, arguments.data(), environ);
  if (error != 0)
    return Fail(TranslateStartError(error, path));
  std::exit(0);
}

} // namespace

int spawnl(int mode, const char *path, const char *arg0, ...) {
  if (mode != P_OVERLAY)
    return Fail(ErrInvalid);
  // The program is started from the folder the utility was started from,
  // wherever that folder has been moved to.
  std::string program;
  std::vector<char *> arguments;
  va_list rest;
  va_start(rest, arg0);
  try {
    program = PathToStart(path);
    for (const char *argument = arg0; argument != nullptr; argument = va_arg(rest, const char *))
      arguments.push_back(const_cast<char *>(argument));
    arguments.push_back(nullptr);
  } catch (const std::bad_alloc &) {
    va_end(rest);
    return Fail(ErrNoMemory);
  }
  va_end(rest);
  return SpawnAndExit(program.c_str(), arguments);
}

} // namespace Rtl
