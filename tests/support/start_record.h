#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "run.h"

// How the fake application was started, as it recorded it.
struct TStartRecord {
  std::vector<std::string> Arguments;
  std::string WorkingDirectory;
  std::vector<std::string> Environment;
  std::vector<int> Descriptors;
  // As its own PID namespace numbers it.
  int ProcessId = 0;
};

// The variable that tells the fake application where to record.
inline constexpr char StartRecordVariable[] = "FAKE_VARNICA_RECORD";

// The environment of a run in which the fake application records its start
// into `record`.
std::vector<std::string> EnvironmentRecordingTo(const std::filesystem::path &record,
                                                std::vector<std::string> environment = EnvironmentWithoutDisplay());

// Waits for the record at `path` and reads it; empty when none came.
TStartRecord ReadStartRecord(const std::filesystem::path &path);
