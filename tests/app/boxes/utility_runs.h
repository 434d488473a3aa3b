#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Whether the utility can have a system timer, the first thing it needs.
enum class TTimers { Available, Exhausted };

// The command that runs the utility at `utility` under strace with
// `straceOptions`. LeakSanitizer cannot work in a traced process, so a
// sanitized utility is told not to look for leaks there.
std::vector<std::string> UnderStrace(const std::vector<std::string> &straceOptions,
                                     const std::filesystem::path &utility);

// How the utility finds SIGCHLD: as most programs leave it, or ignored, as
// some launchers leave it and exec keeps it.
enum class TChildSignals { Default, Ignored };

// The command that runs the utility at `utility`; with the timers exhausted,
// under strace, which makes every timerfd_create fail as if the process had
// used up its descriptors.
std::vector<std::string> UtilityCommand(const std::filesystem::path &utility, TTimers timers = TTimers::Available,
                                        TChildSignals childSignals = TChildSignals::Default);

// `environment` with the leak suppressions for a utility that shows a box:
// GTK's own leaks would otherwise change a sanitized utility's exit status.
std::vector<std::string> WithGtkLeaksSuppressed(std::vector<std::string> environment);
