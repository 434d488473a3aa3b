#pragma once

// The self-test's parts: the files it writes and reads back, the copies of
// itself it starts (holders, and the application the utility replaces), the
// utility's runs, and the scenarios that judge them.

#include <windows.h>

enum { PATH_CHARS = 4096, TEXT_CHARS = 4096, TAG_CHARS = 32 };

// A file's whole content, as written or as expected.
typedef struct {
  char *Bytes;
  DWORD Size;
} TBytes;

// What a copy of the self-test plays: how Varnica.exe tells which version it
// is (the tag at the end of its own file), which bytes it is.
typedef struct {
  TBytes Self;
  char SelfPath[PATH_CHARS];
  char Utility[PATH_CHARS];
} TKit;

// One scenario's scratch folder: the utility's copy with the application's
// names in `Dir`, the record of a started version beside it.
typedef struct {
  char Root[PATH_CHARS];
  char Dir[PATH_CHARS];
  char Utility[PATH_CHARS];
  char Program[PATH_CHARS];
  char NewVersion[PATH_CHARS];
  char Record[PATH_CHARS];
} TFolder;

// files.c
BOOL ReadWholeFile(const char *path, TBytes *bytes);
BOOL WriteWholeFile(const char *path, const char *bytes, DWORD size);
BOOL FileHoldsBytes(const char *path, const TBytes *expected);
BOOL IsDirectory(const char *path);
BOOL Exists(const char *path);
void RemoveTree(const char *path);
void JoinPath(char *out, const char *dir, const char *name);
void DirectoryOf(char *out, const char *path);
const char *BaseName(const char *path);
// The name of the first entry of `dir` outside `allowed` (a list ended by
// NULL), or FALSE when there is none.
BOOL FindLeftover(const char *dir, const char *const *allowed, char *leftover);

// versions.c: the versions are the self-test's own image with a tag after
// it; the deliveries that are no whole program are made from it.
void MakeVersion(const TKit *kit, const char *tag, TBytes *version);
void MakeCutShort(const TKit *kit, TBytes *delivery);
void MakeWithHeaderChanged(const TKit *kit, const char *change, TBytes *delivery);
int PlayApplication(int argc, char **argv);

// holders.c: copies of the self-test that hold a file, started and ended.
typedef struct {
  PROCESS_INFORMATION Process;
  BOOL Started;
} THolder;
BOOL StartHolder(const TKit *kit, const char *file, const char *mode, DWORD milliseconds, THolder *holder);
DWORD EndHolder(THolder *holder);
int HoldFile(int argc, char **argv);

// runs.c: the utility started in its scratch folder, its box read and closed.
typedef struct {
  BOOL Ended;
  DWORD Status;
  char Notice[TEXT_CHARS];
  DWORD BoxAfter;   // milliseconds from the start to the box
  DWORD EndedAfter; // milliseconds from the start to the end
} TRun;
// Called every few milliseconds while the utility runs, until it returns
// FALSE.
typedef BOOL (*TWatch)(void *context, const PROCESS_INFORMATION *utility);
BOOL StartUtility(const TFolder *folder, PROCESS_INFORMATION *utility);
void AwaitUtility(const PROCESS_INFORMATION *utility, TRun *run, TWatch watch, void *context);
int CountUtilityWindows(DWORD process, HWND *windows, int most);

// scenarios.c
// Runs every scenario in a scratch folder made in `place`, each line's
// name led by `label`; the number that failed.
int RunScenarios(const TKit *kit, const char *place, const char *label);
