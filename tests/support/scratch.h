#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

// The built programs under test.
inline const std::filesystem::path UtilityPath = UTILITY_PATH;
inline const std::filesystem::path FakeVarnicaPath = FAKE_VARNICA_PATH;

// A folder of its own for one test, removed with everything in it afterwards.
class TScratchDir {
public:
  TScratchDir();
  ~TScratchDir();
  TScratchDir(const TScratchDir &) = delete;
  TScratchDir &operator=(const TScratchDir &) = delete;

  const std::filesystem::path &Path() const { return FPath; }
  std::filesystem::path operator/(const std::filesystem::path &relative) const { return FPath / relative; }

  // Copies the utility into `dir` (a folder below this one, made if needed)
  // and returns the path of the copy.
  std::filesystem::path InstallUtility(const std::filesystem::path &dir = {}) const;

  void Write(const std::filesystem::path &relative, const std::string &content, unsigned mode = 0644) const;
  std::string Read(const std::filesystem::path &relative) const;
  bool Exists(const std::filesystem::path &relative) const;
  // The names in `dir` (relative to this folder), sorted.
  std::vector<std::string> Entries(const std::filesystem::path &dir = {}) const;

private:
  std::filesystem::path FPath;
};

// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path &path);
void WriteFile(const std::filesystem::path &path, const std::string &content, unsigned mode = 0644);

// What a write to a file, a truncation or a change of its attributes alters.
struct TFileState {
  std::string Content;
  unsigned Mode = 0;
  std::int64_t ModifiedNanoseconds = 0;
  std::int64_t ChangedNanoseconds = 0;
  bool operator==(const TFileState &) const = default;
};
TFileState StateOf(const std::filesystem::path &path);
void PrintTo(const TFileState &state, std::ostream *out);
