#include "process.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <new>
#include <vector>

extern char **environ;

namespace Rtl {

namespace {

// How the start's own failures read in the runtime library's numbering.
struct TErrorTranslation {
  int System;
  int Runtime;
};

constexpr TErrorTranslation StartErrors[] = {
    {ENOENT, ErrNoEntry},
    {ENOMEM, ErrNoMemory},
    {EAGAIN, ErrAgain},
};

int TranslateStartError(int systemError) {
  for (const TErrorTranslation &translation : StartErrors)
    if (translation.System == systemError)
      return translation.Runtime;
  return ErrExecFormat;
}

int Fail(int runtimeError) {
  errno = runtimeError;
  return -1;
}

int SpawnAndExit(const char *path, const std::vector<char *> &arguments) {
  struct stat file {};
  if (stat(path, &file) != 0)
    return Fail(ErrNoEntry);
  pid_t child = 0;
  const int error = posix_spawn(&child, path, nullptr, nullptr, arguments.data(), environ);
  if (error != 0)
    return Fail(TranslateStartError(error));
  std::exit(0);
}

} // namespace

int spawnl(int mode, const char *path, const char *arg0, ...) {
  if (mode != P_OVERLAY)
    return Fail(ErrInvalid);
  std::vector<char *> arguments;
  va_list rest;
  va_start(rest, arg0);
  try {
    for (const char *argument = arg0; argument != nullptr; argument = va_arg(rest, const char *))
      arguments.push_back(const_cast<char *>(argument));
    arguments.push_back(nullptr);
  } catch (const std::bad_alloc &) {
    va_end(rest);
    return Fail(ErrNoMemory);
  }
  va_end(rest);
  return SpawnAndExit(path, arguments);
}

} // namespace Rtl
