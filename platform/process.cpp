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

// Windows starts any program file; a file delivered to Linux often comes
// without the execute bit. It is given to those who may read the file, as
// `chmod +x` would, unless someone may already execute it. A link is left
// alone: the file it points at lies elsewhere and is not ours to change.
void GrantExecuteToReaders(const char *path) {
  struct stat entry {};
  if (lstat(path, &entry) != 0 || !S_ISREG(entry.st_mode))
    return;
  const mode_t mode = entry.st_mode & 07777;
  if ((mode & 0111) == 0)
    chmod(path, mode | ((mode & 0444) >> 2));
}

int SpawnAndExit(const char *path, const std::vector<char *> &arguments) {
  struct stat file {};
  if (stat(path, &file) != 0)
    return Fail(ErrNoEntry);
  GrantExecuteToReaders(path);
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
