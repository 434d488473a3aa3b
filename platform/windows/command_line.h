#pragma once

// How the start names the program to CreateProcessA.

#include <string>
#include <string_view>

// The program's name as the first word of a command line, so that the
// started program's C runtime and CommandLineToArgvW read it back whole.
std::string ProgramNameInCommandLine(std::string_view program);

// The program's path as the application name: as it stands where the system
// reads it as a DOS path, else in the extended form.
std::string ApplicationNameOf(std::string_view program);
