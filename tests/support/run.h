#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// The environment of the test run without the display, so that the utility
// falls back to standard error unless a test gives it a display.
std::vector<std::string> EnvironmentWithoutDisplay();

// The environment of a run, with one more variable.
std::vector<std::string> EnvironmentWith(const std::string &entry,
                                         std::vector<std::string> environment = EnvironmentWithoutDisplay());

// A sanitizer's leak check cannot run under ptrace; a run under strace goes
// without it, or it would fail for that alone.
std::vector<std::string> WithoutLeakCheck(std::vector<std::string> environment);

// The strings as an argument or environment list for exec: pointers into
// `strings`, ended by a null pointer.
std::vector<char *> CStringList(const std::vector<std::string> &strings);

struct TRunOptions {
  std::filesystem::path WorkingDirectory; // empty: the test's own
  std::vector<std::string> Environment = EnvironmentWithoutDisplay();
  // Counted from the start, or where `Progress` names a file, from the last
  // time it grew: a run that still moves is not cut short by a loaded
  // machine, one stuck is.
  std::chrono::milliseconds Timeout{60000 * TEST_TIME_SCALE};
  std::filesystem::path Progress;
  std::string StandardInput; // fed to the program, then closed
};

struct TRunResult {
  bool Exited = false; // false: killed by a signal, or by the time limit
  int ExitStatus = -1;
  bool TimedOut = false;
  std::string StandardOutput;
  std::string StandardError;
  std::chrono::milliseconds Elapsed{0};
};

// Runs `arguments` (the first is the program) until it ends, or kills it
// once the time limit is up. Only the program itself is waited for: a
// process it started may keep its output open and run on.
TRunResult Run(const std::vector<std::string> &arguments, const TRunOptions &options = {});

// Runs `program` under strace with `straceOptions`, without the leak check
// that strace would spoil.
TRunResult RunUnderStrace(const std::vector<std::string> &straceOptions, const std::filesystem::path &program,
                          TRunOptions options = {});

// Runs `arguments` as the first process of a PID namespace of its own, with
// /proc showing that namespace, as a container runs its entry point.
TRunResult RunAsFirstOfPidNamespace(const std::vector<std::string> &arguments, const TRunOptions &options = {});

// Why no PID namespace can be made here; empty when one can.
std::string WhyNoPidNamespace();

// Waits until `path` exists; false when the time runs out first.
bool WaitForFile(const std::filesystem::path &path, std::chrono::milliseconds timeout = std::chrono::seconds(10));
