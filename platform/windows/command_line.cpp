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
