// The scenarios that decide the utility's promise on this machine: the old
// version gives way only to a whole new one, and after any run one of the
// two names holds a whole version that starts. Each runs the utility's copy
// in a folder of its own, with its own holders, and judges what the folder
// holds afterwards, what the notice said and what was started.

#include "selftest.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { MOMENT = 2500, THROUGHOUT = 60000, ATTEMPTS = 20, SESSION_TRIES = 5 };

typedef enum { UPGRADED, KEPT, UPGRADED_OR_KEPT } TOutcome;

typedef enum { SESSION_NONE, SESSION_OUTSIDE, SESSION_EXCHANGE } TSessionEnd;

typedef struct {
  const char *Name;
  // "whole", "none", "cut-short", "dll" or "itanium".
  const char *Delivery;
  // "old", "none", "folder" (a folder bears the name) or "read-only".
  const char *Old;
  // "Varnica.exe" or "Varnica.new" held by a holder in `HoldMode` for
  // `HoldFor` milliseconds, or NULL.
  const char *Held;
  const char *HoldMode;
  DWORD HoldFor;
  // The old version running that long when the utility starts, or 0.
  DWORD OldRunsFor;
  TSessionEnd SessionEnd;
  TOutcome Outcome;
  int Notice; // when the versions are kept
} TScenario;

static const TScenario Scenarios[] = {
    {"happy", "whole", "old", NULL, NULL, 0, 0, SESSION_NONE, UPGRADED, 0},
    {"first-install", "whole", "none", NULL, NULL, 0, 0, SESSION_NONE, UPGRADED, 0},
    {"notice-1", "none", "old", NULL, NULL, 0, 0, SESSION_NONE, KEPT, 1},
    {"notice-2", "whole", "old", "Varnica.exe", "none", THROUGHOUT, 0, SESSION_NONE, KEPT, 2},
    {"notice-3", "whole", "folder", NULL, NULL, 0, 0, SESSION_NONE, KEPT, 3},
    {"running-old-version", "whole", "old", NULL, NULL, 0, THROUGHOUT, SESSION_NONE, KEPT, 2},
    {"running-old-version-ends", "whole", "old", NULL, NULL, 0, MOMENT, SESSION_NONE, UPGRADED, 0},
    {"delivery-held-sharing-nothing", "whole", "old", "Varnica.new", "none", MOMENT, 0, SESSION_NONE, UPGRADED, 0},
    {"delivery-held-sharing-read", "whole", "old", "Varnica.new", "read", MOMENT, 0, SESSION_NONE, UPGRADED, 0},
    {"delivery-held-sharing-read-write", "whole", "old", "Varnica.new", "read+write", MOMENT, 0, SESSION_NONE, UPGRADED,
     0},
    {"delivery-held-sharing-read-delete", "whole", "old", "Varnica.new", "read+delete", MOMENT, 0, SESSION_NONE,
     UPGRADED, 0},
    {"delivery-held-for-attributes", "whole", "old", "Varnica.new", "attributes", MOMENT, 0, SESSION_NONE, UPGRADED, 0},
    {"delivery-held-sharing-delete", "whole", "old", "Varnica.new", "delete", MOMENT, 0, SESSION_NONE, UPGRADED, 0},
    {"start-held-by-scanner", "whole", "old", "Varnica.exe", "fresh", MOMENT, 0, SESSION_NONE, UPGRADED, 0},
    {"old-version-held-sharing-nothing", "whole", "old", "Varnica.exe", "none", MOMENT, 0, SESSION_NONE, UPGRADED, 0},
    {"old-version-held-sharing-read", "whole", "old", "Varnica.exe", "read", MOMENT, 0, SESSION_NONE, UPGRADED, 0},
    {"old-version-held-sharing-read-write", "whole", "old", "Varnica.exe", "read+write", MOMENT, 0, SESSION_NONE,
     UPGRADED, 0},
    {"old-version-held-sharing-read-delete", "whole", "old", "Varnica.exe", "read+delete", MOMENT, 0, SESSION_NONE,
     UPGRADED, 0},
    {"old-version-held-sharing-delete", "whole", "old", "Varnica.exe", "delete", MOMENT, 0, SESSION_NONE, UPGRADED, 0},
    {"old-version-held-for-attributes", "whole", "old", "Varnica.exe", "attributes", MOMENT, 0, SESSION_NONE, UPGRADED,
     0},
    {"old-version-held-for-attributes-throughout", "whole", "old", "Varnica.exe", "attributes", THROUGHOUT, 0,
     SESSION_NONE, UPGRADED_OR_KEPT, 2},
    {"old-version-held-for-deletion-throughout", "whole", "old", "Varnica.exe", "delete-access", THROUGHOUT, 0,
     SESSION_NONE, UPGRADED_OR_KEPT, 2},
    {"read-only-old-version", "whole", "read-only", NULL, NULL, 0, 0, SESSION_NONE, UPGRADED, 0},
    {"delivery-cut-short", "cut-short", "old", NULL, NULL, 0, 0, SESSION_NONE, KEPT, 1},
    {"delivery-a-dll", "dll", "old", NULL, NULL, 0, 0, SESSION_NONE, KEPT, 1},
    {"delivery-for-another-machine", "itanium", "old", NULL, NULL, 0, 0, SESSION_NONE, KEPT, 1},
    {"session-end-outside-the-exchange", "whole", "old", "Varnica.exe", "none", THROUGHOUT, 0, SESSION_OUTSIDE,
     UPGRADED, 0},
    {"session-end-during-the-exchange", "whole", "old", NULL, NULL, 0, 0, SESSION_EXCHANGE, UPGRADED, 0},
};

static const char *const NoticeTemplates[] = {
    "The Varnica upgrade program '%s' does not exist !!!",
    "Could not delete old version of Varnica program '%s' !!!",
    "Could not rename new version of Varnica program '%s' !!!",
    "Could not execute Upgrade Installation Utility program '%s' - Arg List Too Long!!!",
    "Could not execute Upgrade Installation Utility program '%s' - Invalid Argument!!!",
    "Could not execute Upgrade Installation Utility program '%s' - Path or File Name Not Found!!!",
    "Could not execute Upgrade Installation Utility program '%s' - Exec Format Error!!!",
    "Could not execute Upgrade Installation Utility program '%s' - Not Enough Memory!!!",
    "Could not execute Upgrade Installation Utility program '%s' - Unknown Error [",
};

// One scenario's files and what it found.
typedef struct {
  const TScenario *Scenario;
  TFolder Folder;
  TBytes Old;
  TBytes Delivery;
  TBytes New;
  TRun Run;
  char Record[PATH_CHARS];
  // The session's end: asked, and whether the utility let it end.
  BOOL Asked;
  BOOL Allowed;
  THolder Holder;
} TCase;

static BOOL SameFolder(const char *one, const char *other) {
  char longOne[PATH_CHARS], longOther[PATH_CHARS];
  if (GetLongPathNameA(one, longOne, PATH_CHARS) == 0)
    snprintf(longOne, PATH_CHARS, "%s", one);
  if (GetLongPathNameA(other, longOther, PATH_CHARS) == 0)
    snprintf(longOther, PATH_CHARS, "%s", other);
  return _stricmp(longOne, longOther) == 0;
}

// The number of the notice `text` is, naming a file of the folder; 0 when
// it is none of them.
static int NoticeNumber(const char *text, const TFolder *folder) {
  const char *opening = strchr(text, '\'');
  const char *closing = strrchr(text, '\'');
  if (opening == NULL || closing == opening)
    return 0;
  char path[PATH_CHARS], dir[PATH_CHARS], shape[TEXT_CHARS];
  snprintf(path, sizeof path, "%.*s", (int)(closing - opening - 1), opening + 1);
  DirectoryOf(dir, path);
  snprintf(shape, sizeof shape, "%.*s%%s%s", (int)(opening + 1 - text), text, closing);
  const char *name = BaseName(path);
  for (int notice = 1; notice <= 9; ++notice) {
    const char *template = NoticeTemplates[notice - 1];
    const char *named = notice == 1 || notice == 3 ? "Varnica.new" : "Varnica.exe";
    if (strncmp(shape, template, strlen(template)) == 0 && (notice == 9 || strlen(shape) == strlen(template)))
      return _stricmp(name, named) == 0 && SameFolder(dir, folder->Dir) ? notice : 0;
  }
  return 0;
}

static void Describe(const char *path, const TCase *test, char *out, size_t size) {
  if (IsDirectory(path))
    snprintf(out, size, "a folder");
  else if (!Exists(path))
    snprintf(out, size, "nothing");
  else if (FileHoldsBytes(path, &test->Old))
    snprintf(out, size, "the old version");
  else if (FileHoldsBytes(path, &test->New))
    snprintf(out, size, "the new version");
  else if (test->Delivery.Bytes != NULL && FileHoldsBytes(path, &test->Delivery))
    snprintf(out, size, "the delivery");
  else
    snprintf(out, size, "something else");
}

static const char *const Allowed[] = {"Varnica_Upgrade_Utility.exe", "Varnica.exe", "Varnica.new",
                                      // held by a run while it works, gone after it
                                      "Varnica_Upgrade_Utility.lock", NULL};

// What the run left, in words.
static void DescribeFound(const TCase *test, char *why, size_t size) {
  char program[64], delivery[64], leftover[PATH_CHARS] = "";
  Describe(test->Folder.Program, test, program, sizeof program);
  Describe(test->Folder.NewVersion, test, delivery, sizeof delivery);
  const int notice = test->Run.Notice[0] != '\0' ? NoticeNumber(test->Run.Notice, &test->Folder) : -1;
  char told[TEXT_CHARS + 32];
  if (notice < 0)
    snprintf(told, sizeof told, "no notice");
  else if (notice == 0)
    snprintf(told, sizeof told, "the box \"%s\"", test->Run.Notice);
  else
    snprintf(told, sizeof told, "notice %d", notice);
  const BOOL left = FindLeftover(test->Folder.Dir, Allowed, leftover);
  snprintf(why, size, "%s; Varnica.exe holds %s, Varnica.new %s; %s started%s%s", told, program, delivery,
           test->Record[0] != '\0' ? test->Record : "nothing", left ? "; left behind: " : "", left ? leftover : "");
}

static BOOL FoundUpgraded(const TCase *test) {
  return test->Run.Notice[0] == '\0' && FileHoldsBytes(test->Folder.Program, &test->New) &&
         !Exists(test->Folder.NewVersion) && strcmp(test->Record, "the new version") == 0;
}

static BOOL FoundKept(const TCase *test) {
  const char *old = test->Scenario->Old;
  const BOOL oldKept = strcmp(old, "folder") == 0 ? IsDirectory(test->Folder.Program)
                       : strcmp(old, "none") == 0 ? !Exists(test->Folder.Program)
                                                  : FileHoldsBytes(test->Folder.Program, &test->Old);
  const BOOL deliveryKept = test->Delivery.Bytes == NULL ? !Exists(test->Folder.NewVersion)
                                                         : FileHoldsBytes(test->Folder.NewVersion, &test->Delivery);
  return NoticeNumber(test->Run.Notice, &test->Folder) == test->Scenario->Notice && oldKept && deliveryKept &&
         test->Record[0] == '\0';
}

// Empty when the run did as the scenario wants; otherwise what was found.
static void Judge(const TCase *test, char *why, size_t size) {
  char leftover[PATH_CHARS];
  const TOutcome outcome = test->Scenario->Outcome;
  why[0] = '\0';
  if (!test->Run.Ended) {
    snprintf(why, size, "the utility did not end within two minutes");
    return;
  }
  if (test->Run.Status != 0) {
    snprintf(why, size, "the utility ended with status %lu", test->Run.Status);
    return;
  }
  const BOOL upgraded = outcome != KEPT && FoundUpgraded(test);
  const BOOL kept = outcome != UPGRADED && FoundKept(test);
  if ((!upgraded && !kept) || FindLeftover(test->Folder.Dir, Allowed, leftover))
    DescribeFound(test, why, size);
}

static void ReadRecord(TCase *test) {
  TBytes record;
  test->Record[0] = '\0';
  if (!ReadWholeFile(test->Folder.Record, &record))
    return;
  record.Bytes[record.Size] = '\0';
  const char *version = strstr(record.Bytes, "version=");
  char tag[TAG_CHARS] = "";
  if (version != NULL)
    sscanf(version, "version=%31s", tag);
  snprintf(test->Record, sizeof test->Record, "%s",
           strcmp(tag, "new") == 0   ? "the new version"
           : strcmp(tag, "old") == 0 ? "the old version"
                                     : "an unknown version");
  free(record.Bytes);
}

// A started version records its start a moment after the utility ends;
// none was started by a run that showed a notice or made no exchange.
static void AwaitRecord(TCase *test) {
  const BOOL exchanged = Exists(test->Folder.Program) && !Exists(test->Folder.NewVersion);
  const int most = test->Run.Notice[0] == '\0' && exchanged ? 10000 : 0;
  for (int waited = 0; waited < most && !Exists(test->Folder.Record); waited += 50)
    Sleep(50);
  ReadRecord(test);
}

static BOOL MakeFolder(TFolder *folder, const char *scratch, const char *name, const TKit *kit) {
  JoinPath(folder->Root, scratch, name);
  JoinPath(folder->Dir, folder->Root, "app");
  JoinPath(folder->Utility, folder->Dir, "Varnica_Upgrade_Utility.exe");
  JoinPath(folder->Program, folder->Dir, "Varnica.exe");
  JoinPath(folder->NewVersion, folder->Dir, "Varnica.new");
  JoinPath(folder->Record, folder->Root, "started.txt");
  return CreateDirectoryA(folder->Root, NULL) && CreateDirectoryA(folder->Dir, NULL) &&
         CopyFileA(kit->Utility, folder->Utility, TRUE);
}

static void MakeDelivery(const TKit *kit, const char *kind, TBytes *delivery) {
  delivery->Bytes = NULL;
  delivery->Size = 0;
  if (strcmp(kind, "whole") == 0)
    MakeVersion(kit, "new", delivery);
  else if (strcmp(kind, "cut-short") == 0)
    MakeCutShort(kit, delivery);
  else if (strcmp(kind, "dll") == 0 || strcmp(kind, "itanium") == 0)
    MakeWithHeaderChanged(kit, kind, delivery);
}

static BOOL PlaceVersions(TCase *test) {
  const TScenario *scenario = test->Scenario;
  const char *old = scenario->Old;
  BOOL placed = TRUE;
  if (strcmp(old, "folder") == 0)
    placed = CreateDirectoryA(test->Folder.Program, NULL);
  else if (strcmp(old, "none") != 0)
    placed = WriteWholeFile(test->Folder.Program, test->Old.Bytes, test->Old.Size);
  if (placed && strcmp(old, "read-only") == 0)
    placed = SetFileAttributesA(test->Folder.Program, FILE_ATTRIBUTE_READONLY);
  if (placed && test->Delivery.Bytes != NULL)
    placed = WriteWholeFile(test->Folder.NewVersion, test->Delivery.Bytes, test->Delivery.Size);
  return placed;
}

static BOOL StartOldVersion(const TCase *test, PROCESS_INFORMATION *old) {
  char command[PATH_CHARS + 32];
  snprintf(command, sizeof command, "\"%s\" --stay %lu", test->Folder.Program, test->Scenario->OldRunsFor);
  STARTUPINFOA startup = {.cb = sizeof startup};
  return CreateProcessA(test->Folder.Program, command, NULL, NULL, FALSE, 0, NULL, test->Folder.Root, &startup, old);
}

static void EndProcess(PROCESS_INFORMATION *process) {
  TerminateProcess(process->hProcess, 0);
  WaitForSingleObject(process->hProcess, INFINITE);
  CloseHandle(process->hProcess);
  CloseHandle(process->hThread);
}

// Asks every window of the utility whether the session may end, as a logoff
// does, and then tells them that it does not.
static void AskSessionEnd(TCase *test, const PROCESS_INFORMATION *utility) {
  HWND windows[64];
  const int count = CountUtilityWindows(utility->dwProcessId, windows, 64);
  test->Asked = TRUE;
  test->Allowed = TRUE;
  for (int at = 0; at < count; ++at) {
    DWORD_PTR answer = TRUE;
    if (SendMessageTimeoutA(windows[at], WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 30000, &answer) !=
            0 &&
        answer == FALSE)
      test->Allowed = FALSE;
  }
  for (int at = 0; at < count; ++at) {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(windows[at], WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 30000, &ignored);
  }
}

// While the removal is held up: asks once the utility's window is there,
// then lets go of the old version.
static BOOL AskBeforeTheRemoval(void *context, const PROCESS_INFORMATION *utility) {
  TCase *test = context;
  HWND window;
  if (CountUtilityWindows(utility->dwProcessId, &window, 1) == 0)
    return TRUE;
  AskSessionEnd(test, utility);
  EndHolder(&test->Holder);
  return FALSE;
}

// Waits, busy, for the moment the old version is gone and takes the
// delivery then, so that the rename waits while the session's end is asked;
// then lets go of it.
static BOOL AskDuringTheExchange(void *context, const PROCESS_INFORMATION *utility) {
  TCase *test = context;
  const int priority = GetThreadPriority(GetCurrentThread());
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  HANDLE taken = INVALID_HANDLE_VALUE;
  while (taken == INVALID_HANDLE_VALUE && WaitForSingleObject(utility->hProcess, 0) == WAIT_TIMEOUT)
    if (!Exists(test->Folder.Program))
      taken = CreateFileA(test->Folder.NewVersion, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  SetThreadPriority(GetCurrentThread(), priority);
  if (taken == INVALID_HANDLE_VALUE)
    return FALSE;
  AskSessionEnd(test, utility);
  CloseHandle(taken);
  return FALSE;
}

static void RunCase(const TKit *kit, TCase *test, BOOL *ran) {
  const TScenario *scenario = test->Scenario;
  THolder *holder = &test->Holder;
  PROCESS_INFORMATION old = {0}, utility;
  *ran = FALSE;
  if (scenario->Held != NULL) {
    char held[PATH_CHARS];
    JoinPath(held, test->Folder.Dir, scenario->Held);
    if (!StartHolder(kit, held, scenario->HoldMode, scenario->HoldFor, holder))
      return;
  }
  const BOOL oldRuns = scenario->OldRunsFor == 0 || StartOldVersion(test, &old);
  if (oldRuns && StartUtility(&test->Folder, &utility)) {
    const TWatch watches[] = {NULL, AskBeforeTheRemoval, AskDuringTheExchange};
    AwaitUtility(&utility, &test->Run, watches[scenario->SessionEnd], test);
    *ran = TRUE;
  }
  if (holder->Started)
    EndHolder(holder);
  if (scenario->OldRunsFor != 0 && oldRuns)
    EndProcess(&old);
  if (*ran)
    AwaitRecord(test);
}

static void JudgeSessionEnd(const TCase *test, char *why, size_t size) {
  const BOOL wanted = test->Scenario->SessionEnd == SESSION_OUTSIDE;
  if (why[0] == '\0' && wanted && !test->Asked)
    snprintf(why, size, "the utility had no window to ask whether the session may end");
  else if (why[0] == '\0' && test->Asked && test->Allowed != wanted)
    snprintf(why, size, "the session's end was %s", test->Allowed ? "allowed" : "refused");
}

static void FreeCase(TCase *test) {
  free(test->Old.Bytes);
  free(test->Delivery.Bytes);
  free(test->New.Bytes);
}

// Runs one scenario in a new folder of `scratch`; FALSE when it could not
// be set up, with the reason in `why`, else `why` holds what failed or is
// empty. The session's end during the exchange is tried again where the
// exchange passed too quickly to be caught.
static BOOL RunScenario(const TKit *kit, const TScenario *scenario, const char *scratch, TCase *test, char *why,
                        size_t size) {
  const int tries = scenario->SessionEnd == SESSION_EXCHANGE ? SESSION_TRIES : 1;
  for (int attempt = 0; attempt < tries; ++attempt) {
    char name[256];
    snprintf(name, sizeof name, "%s-%d", scenario->Name, attempt + 1);
    memset(test, 0, sizeof *test);
    test->Scenario = scenario;
    MakeVersion(kit, "old", &test->Old);
    MakeVersion(kit, "new", &test->New);
    MakeDelivery(kit, scenario->Delivery, &test->Delivery);
    BOOL ran = FALSE;
    if (!MakeFolder(&test->Folder, scratch, name, kit) || !PlaceVersions(test)) {
      snprintf(why, size, "its folder could not be made (error %lu)", GetLastError());
      return FALSE;
    }
    RunCase(kit, test, &ran);
    if (!ran) {
      snprintf(why, size, "its holder or its old version could not be started (error %lu)", GetLastError());
      return FALSE;
    }
    Judge(test, why, size);
    if (scenario->SessionEnd != SESSION_NONE)
      JudgeSessionEnd(test, why, size);
    if (test->Asked || why[0] != '\0' || attempt + 1 == tries)
      break;
    RemoveTree(test->Folder.Root);
    FreeCase(test);
  }
  if (!test->Asked && why[0] == '\0' && scenario->SessionEnd == SESSION_EXCHANGE) {
    snprintf(why, size, "the exchange passed too quickly to be caught in %d runs", tries);
    return FALSE;
  }
  return TRUE;
}

// One line for the scenario; TRUE when it failed. A scenario's folder is
// kept where it failed, for the report.
static BOOL Report(const char *label, const char *name, BOOL ran, const char *why, const char *root) {
  if (!ran)
    printf("SKIP %s/%s: %s\n", label, name, why);
  else if (why[0] != '\0')
    printf("FAIL %s/%s: %s (kept in %s)\n", label, name, why, root);
  else
    printf("PASS %s/%s\n", label, name);
  fflush(stdout);
  return ran && why[0] != '\0';
}

static BOOL RunAndReport(const TKit *kit, const TScenario *scenario, const char *scratch, const char *label,
                         TRun *run) {
  TCase test;
  char why[2 * TEXT_CHARS];
  const BOOL ran = RunScenario(kit, scenario, scratch, &test, why, sizeof why);
  const BOOL failed = Report(label, scenario->Name, ran, why, test.Folder.Root);
  if (run != NULL)
    *run = test.Run;
  if (!failed)
    RemoveTree(test.Folder.Root);
  FreeCase(&test);
  return failed;
}

// The pace as this Windows rounds the timer: a run that fails at once
// (notice 1) against one that makes its 20 attempts in vain (notice 2); the
// difference is the 20 attempts and their pauses.
static BOOL JudgePace(const TRun *atOnce, const TRun *paced, const char *label) {
  const long apart = ((long)paced->BoxAfter - (long)atOnce->BoxAfter) / ATTEMPTS;
  if (atOnce->BoxAfter == 0 || paced->BoxAfter == 0) {
    printf("SKIP %s/pace: no box was seen to time it by\n", label);
    return FALSE;
  }
  const BOOL failed = apart < 200 || apart > 450;
  if (failed)
    printf("FAIL %s/pace: the attempts came %ld ms apart\n", label, apart);
  else
    printf("PASS %s/pace\n", label);
  fflush(stdout);
  return failed;
}

static const TRun *FindRun(const TRun *runs, const char *name) {
  size_t at = 0;
  while (strcmp(Scenarios[at].Name, name) != 0)
    ++at;
  return &runs[at];
}

// A folder of this run's own in `place`: an earlier run of the same process
// number may have left one with its failed scenarios.
static BOOL MakeScratch(const char *place, char *scratch) {
  for (int run = 1; run < 1000; ++run) {
    char name[64];
    snprintf(name, sizeof name, "Varnica_Selftest_%lu_%d", GetCurrentProcessId(), run);
    JoinPath(scratch, place, name);
    if (CreateDirectoryA(scratch, NULL))
      return TRUE;
    if (GetLastError() != ERROR_ALREADY_EXISTS)
      return FALSE;
  }
  return FALSE;
}

int RunScenarios(const TKit *kit, const char *place, const char *label) {
  char scratch[PATH_CHARS];
  if (!MakeScratch(place, scratch)) {
    printf("FAIL %s: no folder could be made in %s (error %lu)\n", label, place, GetLastError());
    return 1;
  }
  int failed = 0;
  TRun runs[sizeof Scenarios / sizeof Scenarios[0]];
  for (size_t at = 0; at < sizeof Scenarios / sizeof Scenarios[0]; ++at)
    failed += RunAndReport(kit, &Scenarios[at], scratch, label, &runs[at]);
  failed += JudgePace(FindRun(runs, "notice-1"), FindRun(runs, "notice-2"), label);
  RemoveDirectoryA(scratch);
  return failed;
}
