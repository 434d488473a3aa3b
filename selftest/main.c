// Varnica_Upgrade_Selftest.exe: proves the Varnica Upgrade Utility that lies
// beside it on this machine, in scratch folders under %TEMP% and, where one
// is named, in FOLDER (the folder the application is installed to, or one on
// the same volume), leaving those that passed removed:
//
//   Varnica_Upgrade_Selftest.exe [FOLDER]
//
// One line per scenario, "PASS name", "FAIL name: what was found" or
// "SKIP name: why"; the exit status is 0 only when none failed. The copies
// of itself that it starts play the other parts: named Varnica.exe, the
// application's versions; with --hold, the holders of a file.

#include "selftest.h"

#include <stdio.h>
#include <string.h>

static BOOL FindUtility(TKit *kit) {
  char dir[PATH_CHARS];
  GetModuleFileNameA(NULL, kit->SelfPath, PATH_CHARS);
  DirectoryOf(dir, kit->SelfPath);
  JoinPath(kit->Utility, dir, "Varnica_Upgrade_Utility.exe");
  return Exists(kit->Utility) && ReadWholeFile(kit->SelfPath, &kit->Self);
}

static int RunSelftest(int argc, char **argv) {
  static TKit kit;
  if (argc > 2) {
    fprintf(stderr, "usage: Varnica_Upgrade_Selftest.exe [FOLDER]\n");
    return 2;
  }
  if (!FindUtility(&kit)) {
    printf("FAIL setup: no Varnica_Upgrade_Utility.exe beside %s\n", kit.SelfPath);
    return 1;
  }
  char temp[PATH_CHARS];
  GetTempPathA(PATH_CHARS, temp);
  int failed = RunScenarios(&kit, temp, "temp");
  if (argc == 2)
    failed += RunScenarios(&kit, argv[1], "folder");
  printf("%s: %d failed\n", failed == 0 ? "PASSED" : "FAILED", failed);
  return failed == 0 ? 0 : 1;
}

int main(int argc, char **argv) {
  char self[PATH_CHARS];
  GetModuleFileNameA(NULL, self, PATH_CHARS);
  if (_stricmp(BaseName(self), "Varnica.exe") == 0)
    return PlayApplication(argc, argv);
  if (argc >= 2 && strcmp(argv[1], "--hold") == 0)
    return HoldFile(argc, argv);
  return RunSelftest(argc, argv);
}
