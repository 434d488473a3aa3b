#pragma once

#include <string>
#include <string_view>

// The program's name as the first word of a command line, so that the
// started program's C runtime and CommandLineToArgvW read it back whole.
std::string ProgramNameInCommandLine(std::string_view program);
