#include "surroundings.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "run.h"

namespace {

constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

void Check(bool ok, const std::string &what) {
  if (!ok)
    throw std::runtime_error(what);
}

// Opens, and first makes if needed, `name` below `parent`; the caller closes it.
int OpenFolder(int parent, const std::string &name) {
  if (mkdirat(parent, name.c_str(), 0755) != 0)
    Check(errno == EEXIST, "cannot make folder " + name);
  const int folder = openat(parent, name.c_str(), FolderFlags | O_NOFOLLOW);
  Check(folder >= 0, "cannot open folder " + name);
  return folder;
}

std::vector<std::string> Components(const std::string &relative) {
  std::vector<std::string> components;
  std::string component;
  std::istringstream pieces(relative);
  while (std::getline(pieces, component, '/'))
    if (!component.empty())
      components.push_back(component);
  return components;
}

std::vector<std::string> Names(int folder) {
  const int listed = fcntl(folder, F_DUPFD_CLOEXEC, 0);
  DIR *entries = fdopendir(listed);
  if (entries == nullptr)
    throw std::runtime_error("cannot list a folder");
  rewinddir(entries);
  std::vector<std::string> names;
  while (const dirent *entry = readdir(entries)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.push_back(name);
  }
  closedir(entries);
  return names;
}

std::string ContentAt(int folder, const std::string &name) {
  const int file = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  Check(file >= 0, "cannot read " + name);
  std::string content;
  char buffer[65536];
  for (ssize_t got; (got = read(file, buffer, sizeof buffer)) > 0;)
    content.append(buffer, static_cast<std::size_t>(got));
  close(file);
  return content;
}

std::string LinkTargetAt(int folder, const std::string &name) {
  std::vector<char> target(8192);
  const ssize_t length = readlinkat(folder, name.c_str(), target.data(), target.size());
  Check(length >= 0, "cannot read link " + name);
  return std::string(target.data(), static_cast<std::size_t>(length));
}

std::string Describe(int folder, const std::string &name, const struct stat &entry) {
  std::ostringstream description;
  description << std::oct << (entry.st_mode & 07777) << std::dec << ' ';
  if (S_ISDIR(entry.st_mode))
    description << "folder";
  else if (S_ISLNK(entry.st_mode))
    description << "link to " << LinkTargetAt(folder, name);
  else if (S_ISFIFO(entry.st_mode))
    description << "fifo";
  else if (S_ISREG(entry.st_mode))
    description << "file of " << entry.st_size << " bytes, digest "
                << std::hash<std::string>{}(ContentAt(folder, name));
  else
    description << "other entry";
  return description.str();
}

void SnapshotInto(int folder, const std::string &prefix, TTreeSnapshot &snapshot) {
  for (const std::string &name : Names(folder)) {
    struct stat entry {};
    Check(fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0, "cannot look at " + name);
    snapshot[prefix + name] = Describe(folder, name, entry);
    if (S_ISDIR(entry.st_mode)) {
      const int below = openat(folder, name.c_str(), FolderFlags | O_NOFOLLOW);
      Check(below >= 0, "cannot open folder " + name);
      SnapshotInto(below, prefix + name + "/", snapshot);
      close(below);
    }
  }
}

void RemoveTreeAt(int folder, const std::string &name) {
  if (unlinkat(folder, name.c_str(), 0) == 0 || errno != EISDIR)
    return;
  const int below = openat(folder, name.c_str(), FolderFlags | O_NOFOLLOW);
  if (below < 0)
    return;
  fchmod(below, 0755);
  for (const std::string &entry : Names(below))
    RemoveTreeAt(below, entry);
  close(below);
  unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

// In the child between fork and exec: only calls that are safe there.
[[noreturn]] void BecomeProgram(const TLaunch &launch, int input, char *const arguments[], char *const environment[]) {
  // Nothing of this process but what the launch names reaches the program.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  if (launch.OutputDescriptor < 0) {
    close(0);
    close(1);
    close(2);
  } else {
    dup2(input, 0);
    dup2(launch.OutputDescriptor, 1);
    dup2(launch.OutputDescriptor, 2);
  }
  if (launch.InheritedDescriptor >= 0)
    dup2(launch.InheritedDescriptor, launch.InheritedNumber);
  if (fchdir(launch.WorkingFolder->Descriptor()) == 0)
    execveat(launch.ProgramFolder->Descriptor(), launch.ProgramName.c_str(), arguments, environment, 0);
  _exit(127);
}

TLaunchResult Reap(pid_t child, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  TLaunchResult result;
  result.Exited = WIFEXITED(status);
  result.ExitStatus = result.Exited ? WEXITSTATUS(status) : -1;
  return result;
}

} // namespace

TFolder::TFolder(const std::string &path) : FDescriptor(open(path.c_str(), FolderFlags)) {
  Check(FDescriptor >= 0, "cannot open folder " + path);
}

TFolder::TFolder(const TFolder &parent, const std::string &relative)
    : FDescriptor(fcntl(parent.FDescriptor, F_DUPFD_CLOEXEC, 0)) {
  for (const std::string &component : Components(relative)) {
    const int below = OpenFolder(FDescriptor, component);
    close(FDescriptor);
    FDescriptor = below;
  }
}

TFolder::~TFolder() { close(FDescriptor); }

int TFolder::Create(const std::string &name) const {
  const int file = openat(FDescriptor, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Check(file >= 0, "cannot write " + name);
  return file;
}

void TFolder::Write(const std::string &name, const std::string &content, unsigned mode) const {
  const int file = Create(name);
  const bool written = write(file, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  fchmod(file, mode);
  close(file);
  Check(written, "cannot write " + name);
}

void TFolder::Link(const std::string &name, const std::string &target) const {
  Check(symlinkat(target.c_str(), FDescriptor, name.c_str()) == 0, "cannot link " + name);
}

void TFolder::Fifo(const std::string &name) const {
  Check(mkfifoat(FDescriptor, name.c_str(), 0644) == 0, "cannot make fifo " + name);
}

void TFolder::RemoveTree(const std::string &name) const { RemoveTreeAt(FDescriptor, name); }

TTreeSnapshot Snapshot(const TFolder &folder) {
  TTreeSnapshot snapshot;
  SnapshotInto(folder.Descriptor(), "", snapshot);
  return snapshot;
}

TLaunchResult Launch(const TLaunch &launch) {
  const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const std::vector<char *> arguments = CStringList(launch.Arguments);
  const std::vector<char *> environment = CStringList(launch.Environment);
  const pid_t child = fork();
  if (child == 0)
    BecomeProgram(launch, input, arguments.data(), environment.data());
  close(input);
  Check(child > 0, "cannot start " + launch.ProgramName);
  return Reap(child, launch.Timeout);
}
