#pragma once

#include <sys/stat.h>

#include "start_folder.h"

// Windows refuses to remove the image of a running program and Linux does
// not; the removal relies on the refusal to wait until the old version has
// closed. The probe asks whether a process executes the regular file found
// at a path, and keeps what it opened to ask until it goes: while it holds
// the file open for writing, the kernel refuses to execute it (ETXTBSY), so
// no process can start the file between the question and the removal.
class TRunningImageProbe {
public:
  // `entry` is what was found at `path`, not through a link: a regular file.
  TRunningImageProbe(const TFolderPath &path, const struct stat &entry);
  ~TRunningImageProbe();
  TRunningImageProbe(const TRunningImageProbe &) = delete;
  TRunningImageProbe &operator=(const TRunningImageProbe &) = delete;

  bool Running() const { return FRunning; }
  // `path` still names the file that was asked about, itself and not
  // through a link.
  bool StillNamedBy(const TFolderPath &path) const;

private:
  int FWriter = -1;
  struct stat FFile {};
  bool FRunning = true;
};
