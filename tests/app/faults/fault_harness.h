#pragma once

// What the crash, fault and hostile-surroundings tests share: two versions
// of the application that differ byte for byte, the notices as the utility
// prints them without a display, and runs of the utility under strace.

#include <filesystem>
#include <string>
#include <vector>

#include "run.h"

// The fake application with a trailer of its own: still a program that
// runs, but with contents no other version shares.
std::string VersionImage(const std::string &trailer);
const std::string &OldVersion();
const std::string &NewVersion();

// The notices the utility can give, by their number.
enum class TNotice {
  NewVersionMissing = 1,
  OldVersionNotDeleted = 2,
  NewVersionNotRenamed = 3,
  PathNotFound = 6,
  ExecFormatError = 7,
  NotEnoughMemory = 8,
  UnknownError = 9,
};

// The text of `notice` naming `path`; the unknown error is always the one
// an exhausted process table gives, number 42.
std::string NoticeText(TNotice notice, const std::string &path);
// The line the utility writes on standard error when no box can be shown.
std::string NoticeLine(TNotice notice, const std::string &path);

// The environment of a run in which the fake application records its start
// into `record`.
std::vector<std::string> EnvironmentRecordingTo(const std::filesystem::path &record);
TRunOptions RecordingTo(const std::filesystem::path &record);

// strace stops the leak checker of a sanitized build from working; it must
// not turn a traced run into a failing one.
std::vector<std::string> EnvironmentForTracing(std::vector<std::string> environment);

// Runs `program` under `strace -f`, its calls written to `trace`, with each
// of `injections` as an `-e inject=` expression.
TRunResult RunTraced(const std::filesystem::path &program, const std::filesystem::path &trace,
                     const std::vector<std::string> &injections, const TRunOptions &options);

// How many calls `name` in `trace` (as strace -f writes it) mention `text`.
int CountCalls(const std::string &trace, const std::string &name, const std::string &text);
