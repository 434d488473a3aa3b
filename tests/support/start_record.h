#pragma once

#include <filesystem>
#include <string>
#include <vector>

// How the fake application was started, as it recorded it.
struct TStartRecord {
  std::vector<std::string> Arguments;
  std::string WorkingDirectory;
  std::vector<std::string> Environment;
  std::vector<int> Descriptors;
};

// The variable that tells the fake application where to record.
inline constexpr char StartRecordVariable[] = "FAKE_VARNICA_RECORD";

// Waits for the record at `path` and reads it; empty when none came.
TStartRecord ReadStartRecord(const std::filesystem::path &path);
