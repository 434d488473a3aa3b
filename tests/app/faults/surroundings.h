#pragma once

// Folder trees and processes beyond what a path can name: every file
// operation here goes through descriptors, so that folders nested deeper
// than PATH_MAX can be made, compared and removed, and the utility can be
// started with its standard streams closed or with a descriptor to inherit.

#include <chrono>
#include <map>
#include <string>
#include <vector>

// An open folder, closed when it goes.
class TFolder {
public:
  // `path` as given; relative paths count from the current folder.
  explicit TFolder(const std::string &path);
  // The folder `relative` below `parent`, each missing folder on the way made.
  TFolder(const TFolder &parent, const std::string &relative);
  ~TFolder();
  TFolder(const TFolder &) = delete;
  TFolder &operator=(const TFolder &) = delete;

  int Descriptor() const { return FDescriptor; }

  void Write(const std::string &name, const std::string &content, unsigned mode) const;
  // A new, empty file `name` open for writing; the caller closes it.
  int Create(const std::string &name) const;
  void Link(const std::string &name, const std::string &target) const;
  void Fifo(const std::string &name) const;
  // Removes the entry `name` and, if it is a folder, everything below it.
  void RemoveTree(const std::string &name) const;

private:
  int FDescriptor = -1;
};

// Every entry below a folder, by its path relative to it: its kind, mode,
// size and a digest of its content (a link's target; a FIFO is never
// opened). A folder's size is left out, as it follows its entries.
using TTreeSnapshot = std::map<std::string, std::string>;
TTreeSnapshot Snapshot(const TFolder &folder);

// How to start a program from a folder's descriptor.
struct TLaunch {
  const TFolder *ProgramFolder = nullptr;
  std::string ProgramName;
  std::vector<std::string> Arguments; // the first is argv[0]
  std::vector<std::string> Environment;
  const TFolder *WorkingFolder = nullptr;
  // Where standard output and error go; -1 leaves all three standard
  // streams closed. Standard input reads from /dev/null.
  int OutputDescriptor = -1;
  // Handed on as descriptor InheritedNumber when not -1.
  int InheritedDescriptor = -1;
  int InheritedNumber = 9;
  std::chrono::milliseconds Timeout{60000};
};

struct TLaunchResult {
  bool Exited = false; // false: killed by a signal, or by the time limit
  int ExitStatus = -1;
};

// Starts the program with no other descriptor open and waits for it.
TLaunchResult Launch(const TLaunch &launch);
