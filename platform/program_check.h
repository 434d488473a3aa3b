#pragma once

#include <windows.h>

// What a look at a file's contents, through a handle that may read it, finds.
enum class TProgramVerdict {
  Program,    // a whole program that this machine can start
  NoProgram,  // anything else: cut short, for another machine, a library, no program at all
  Unreadable, // its contents could not be read for now
};

// Reads `file` through the handle only (never by its name) and leaves its file pointer where it was
// or at a place nobody relies on; the handle needs read access.
TProgramVerdict JudgeProgram(HANDLE file);
