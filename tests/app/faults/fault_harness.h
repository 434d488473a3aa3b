#pragma once

// What the crash, fault and hostile-surroundings tests share: two versions
// of the application that differ byte for byte, the notices as the utility
// prints them without a display, and runs of the utility under strace.

#include <filesystem>
#include <string>
#include <vector>

#include "run.h"
#include "scratch.h"
#include "start_record.h"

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

// How many calls `name` in `trace` (as strace -f writes it) mention `text`.
int CountCalls(const std::string &trace, const std::string &name, const std::string &text);

// A scratch folder with the utility in its sub-folder "app", where an
// upgrade is prepared and run, traced or not.
class TUpgradeScene {
  // First, as the paths below are made from it.
  TScratchDir FScratch;

public:
  TUpgradeScene();

  // Places the versions; without an old one there is no Varnica.exe.
  void Prepare(bool oldVersionPresent, bool newVersionExecutable) const;

  const std::filesystem::path Utility = FScratch / "app/Varnica_Upgrade_Utility.exe";
  const std::filesystem::path ProgramPath = FScratch / "app/Varnica.exe";
  const std::filesystem::path NewVersionPath = FScratch / "app/Varnica.new";
  const std::filesystem::path Trace = FScratch / "trace";
  const std::filesystem::path Record = FScratch / "record";

  // What a name holds; Nothing when there is no such entry.
  static constexpr char Nothing[] = "(nothing)";
  std::string Held(const std::filesystem::path &path) const;

  // In both, the fake application records its start in `Record`.
  TRunResult RunTraced(const std::vector<std::string> &injections) const;
  TRunResult RunPlain() const;
};
