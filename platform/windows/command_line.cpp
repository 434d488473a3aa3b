#include <windows.h>

#include "command_line.h"

// A path where the file system keeps 8.3 names has none of the blanks that end
// a word, and is written as it stands. Elsewhere the long path may hold some,
// and is put in quotes. The first word of a command line is read up to the
// next quote, backslashes and all, so nothing inside is escaped: a path holds
// no quote, and a backslash before the closing one is read as it stands.
std::string ProgramNameInCommandLine(std::string_view program) {
  if (program.find_first_of(" \t") == std::string_view::npos)
    return std::string(program);
  std::string quoted(1, '"');
  quoted.append(program).push_back('"');
  return quoted;
}

// CreateProcessA parses the program's name as a DOS path of fewer than
// MAX_PATH characters; a longer one is passed in the extended form, which the
// system takes as it stands.
std::string ApplicationNameOf(std::string_view program) {
  if (program.size() < MAX_PATH || program.starts_with(R"(\\?\)"))
    return std::string(program);
  if (program.starts_with(R"(\\)"))
    return std::string(R"(\\?\UNC\)").append(program.substr(2));
  return std::string(R"(\\?\)").append(program);
}
