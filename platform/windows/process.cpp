#include <windows.h>

#include "process.h"

#include <cstdarg>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "command_line.h"
#include "start_errors.h"

namespace Rtl {

namespace {

// How the system's reasons for refusing to create the process read in the
// runtime library's numbering; any other reason is an exec format error.
// A program gone since the look before the start is not found.
constexpr TErrorTranslation<DWORD> StartErrors[] = {
    {ERROR_FILE_NOT_FOUND, ErrNoEntry},   {ERROR_PATH_NOT_FOUND, ErrNoEntry},     {ERROR_SHARING_VIOLATION, ErrHeld},
    {ERROR_INVALID_FUNCTION, ErrInvalid}, {ERROR_NOT_ENOUGH_MEMORY, ErrNoMemory}, {ERROR_NO_PROC_SLOTS, ErrAgain},
};

// The 8.3 form of `path` where its file system keeps one, else `path` as it
// stands.
std::string ShortPathOf(const char *path) {
  std::vector<char> shortPath(MAX_PATH);
  for (;;) {
    const DWORD length = GetShortPathNameA(path, shortPath.data(), static_cast<DWORD>(shortPath.size()));
    if (length == 0)
      return path;
    if (length < shortPath.size())
      return std::string(shortPath.data(), length);
    // Too small: the length asked for counts the terminating NUL.
    shortPath.resize(length);
  }
}

// The program's path alone, in its short form (quoted where there is none and
// the long path holds a blank), and the further arguments after it, none of
// them quoted.
std::string CommandLineOf(const char *arg0, va_list rest) {
  std::string commandLine = ProgramNameInCommandLine(ShortPathOf(arg0));
  for (const char *argument = va_arg(rest, const char *); argument != nullptr; argument = va_arg(rest, const char *))
    commandLine.append(" ").append(argument);
  return commandLine;
}

// The started program inherits the environment, the current directory and
// every inheritable handle; nothing sets its window state. It is not waited
// for.
int CreateAndExit(const std::string &applicationName, std::string &commandLine) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessA(applicationName.c_str(), commandLine.data(), &inheritable, &inheritable, TRUE, 0, nullptr,
                      nullptr, &startup, &started))
    return Fail(TranslateError(StartErrors, GetLastError(), ErrExecFormat));
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  std::exit(0);
}

} // namespace

int spawnl(int mode, const char *path, const char *arg0, ...) {
  if (mode != P_OVERLAY)
    return Fail(ErrInvalid);
  if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES)
    return Fail(ErrNoEntry);
  std::string applicationName;
  std::string commandLine;
  va_list rest;
  va_start(rest, arg0);
  try {
    applicationName = ApplicationNameOf(path);
    commandLine = CommandLineOf(arg0, rest);
  } catch (const std::bad_alloc &) {
    va_end(rest);
    return Fail(ErrNoMemory);
  }
  va_end(rest);
  return CreateAndExit(applicationName, commandLine);
}

} // namespace Rtl
