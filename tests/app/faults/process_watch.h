#pragma once

// What a test sees of a process of the run from /proc: which process runs a
// program, and the system call it is stopped or sleeping in.

#include <sys/types.h>

#include <filesystem>
#include <string>

// The process that runs `program`; 0 while there is none.
pid_t ProcessRunning(const std::filesystem::path &program);

// Waits until the process running `program` is in the system call `number`
// on the entry `name` of a folder (the call's second argument); false after
// 30 seconds.
bool WaitUntilInCallOn(const std::filesystem::path &program, long number, const std::string &name);

// Waits until the process running `program` sleeps until its next message,
// as it does only in the pause after a failed attempt; false after 30
// seconds.
bool WaitUntilPausing(const std::filesystem::path &program);
