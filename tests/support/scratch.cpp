#include "scratch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TScratchDir::TScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "varnica-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a scratch folder");
  FPath = pattern;
  // Other users may pass through, though not list it: a utility that a test
  // runs as another user judges root's processes by the paths they were
  // started by, and the old versions that tests alongside run from their own
  // folders must be found there to be told apart from its own.
  fs::permissions(FPath, fs::perms(0711));
}

TScratchDir::~TScratchDir() {
  std::error_code ignored;
  // A test may have taken permissions away; they must not keep the folder.
  for (auto it = fs::recursive_directory_iterator(FPath, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored))
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(FPath, ignored);
}

fs::path TScratchDir::InstallUtility(const fs::path &dir) const {
  const fs::path target = FPath / dir;
  fs::create_directories(target);
  const fs::path copy = target / "Varnica_Upgrade_Utility.exe";
  fs::copy_file(UtilityPath, copy, fs::copy_options::overwrite_existing);
  return copy;
}

void TScratchDir::Write(const fs::path &relative, const std::string &content, unsigned mode) const {
  WriteFile(FPath / relative, content, mode);
}

std::string TScratchDir::Read(const fs::path &relative) const { return ReadFile(FPath / relative); }

bool TScratchDir::Exists(const fs::path &relative) const {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(FPath / relative, ignored));
}

std::vector<std::string> TScratchDir::Entries(const fs::path &dir) const {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(FPath / dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFile(const fs::path &path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path &path, const std::string &content, unsigned mode) {
  if (path.has_parent_path())
    fs::create_directories(path.parent_path());
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
  }
  chmod(path.c_str(), mode);
}

namespace {

std::int64_t Nanoseconds(const timespec &time) { return time.tv_sec * 1000000000LL + time.tv_nsec; }

} // namespace

TFileState StateOf(const fs::path &path) {
  struct stat status {};
  stat(path.c_str(), &status);
  return {ReadFile(path), status.st_mode, Nanoseconds(status.st_mtim), Nanoseconds(status.st_ctim)};
}

void PrintTo(const TFileState &state, std::ostream *out) {
  *out << state.Content.size() << " bytes, mode " << std::oct << state.Mode << std::dec << ", modified "
       << state.ModifiedNanoseconds << " ns, changed " << state.ChangedNanoseconds << " ns";
}
