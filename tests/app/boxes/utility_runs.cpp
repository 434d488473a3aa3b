#include "utility_runs.h"

#include <algorithm>

std::vector<std::string> UnderStrace(const std::vector<std::string> &straceOptions,
                                     const std::filesystem::path &utility) {
  std::vector<std::string> command = {"/usr/bin/strace", "-E", "ASAN_OPTIONS=detect_leaks=0"};
  command.insert(command.end(), straceOptions.begin(), straceOptions.end());
  command.push_back(utility.string());
  return command;
}

std::vector<std::string> UtilityCommand(const std::filesystem::path &utility, TTimers timers,
                                        TChildSignals childSignals) {
  std::vector<std::string> command = {utility.string()};
  if (timers == TTimers::Exhausted)
    command = UnderStrace({"-f", "-o", "/dev/null", "-e", "inject=timerfd_create:error=EMFILE"}, utility);
  // The utility is the command's last word; env sets the disposition and
  // execs it, under strace as well.
  if (childSignals == TChildSignals::Ignored)
    command.insert(command.end() - 1, {"/usr/bin/env", "--ignore-signal=CHLD"});
  return command;
}

std::vector<std::string> WithGtkLeaksSuppressed(std::vector<std::string> environment) {
  std::erase_if(environment, [](const std::string &entry) { return entry.starts_with("LSAN_OPTIONS="); });
  environment.push_back("LSAN_OPTIONS=print_suppressions=0:suppressions=" TESTS_SOURCE_DIR "/app/boxes/lsan.supp");
  return environment;
}
