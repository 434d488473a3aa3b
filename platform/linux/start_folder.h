#pragma once

#include <string>

// A path as the *at system calls take it: relative to the folder behind the
// descriptor `Folder`, or, with AT_FDCWD, as it stands. `Name` lies in the
// path it was made from, or is a constant, and lives as long as that path.
struct TFolderPath {
  int Folder;
  const char *Name;
};

// Windows keeps the folder of a running program from being renamed, so the
// utility's files stay where it found them. Linux lets the folder be renamed
// and another one made at its path while the utility waits, and the other
// folder's files are not the utility's to remove, rename or start. The
// folder it was started from is therefore opened once, when its own path is
// read, and every path that names that folder or an entry in it, spelt as
// that path spells it, is taken relative to the open folder. Other paths
// stay as they are.
//
// False when the folder at that path no longer holds the program: the path
// is then to be read again.
bool PinStartFolder(const std::string &programPath);
TFolderPath InStartFolder(const char *path);

// The path to start the program at `path` by: `path` itself while its
// folder is still the open one, and else the open folder's entry in /proc.
std::string PathToStart(const char *path);
