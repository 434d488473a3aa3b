/* An application that hands over to the utility, either through the kit or
 * by hand as the README's three steps read to a vendor who knows no more:
 * the delivery written under another name in the current folder and
 * renamed, unflushed, and the utility started as it lies there, inheriting
 * whatever the application holds.
 *
 *   handing_application kit|by-hand [--hold FILE] install NEW_BUILD
 *   handing_application kit|by-hand deliver NEW_BUILD
 *   handing_application kit deliver-from-memory NEW_BUILD
 *   handing_application kit hand-over
 *   handing_application kit look-for-leftover
 *
 * --hold opens FILE first, without close-on-exec, as an application holds
 * its single-instance lock. Each call's result goes to standard output as
 * "CALL status=N error=E"; the exit status is 0 where every call gave
 * VARNICA_OK. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "varnica_handover.h"

extern char **environ;

static int reported(const char *call, varnica_result result) {
  printf("%s status=%d error=%lu\n", call, (int)result.status, result.system_error);
  return result.status == VARNICA_OK;
}

static varnica_result by_hand_result(int succeeded, varnica_status failure) {
  varnica_result result = {succeeded ? VARNICA_OK : failure, succeeded ? 0UL : (unsigned long)errno};
  return result;
}

static varnica_result deliver_by_hand(const char *new_build) {
  FILE *from = fopen(new_build, "rb");
  FILE *to = fopen("Varnica.new.partial", "wb");
  int copied = from != NULL && to != NULL;
  for (int byte; copied && (byte = getc(from)) != EOF;)
    copied = putc(byte, to) != EOF;
  copied = copied && fclose(to) == 0 && chmod("Varnica.new.partial", 0755) == 0 &&
           rename("Varnica.new.partial", "Varnica.new") == 0;
  return by_hand_result(copied, VARNICA_NOT_DELIVERED);
}

static varnica_result hand_over_by_hand(void) {
  char *const arguments[] = {"Varnica_Upgrade_Utility.exe", NULL};
  pid_t child;
  errno = posix_spawn(&child, "Varnica_Upgrade_Utility.exe", NULL, NULL, arguments, environ);
  return by_hand_result(errno == 0, VARNICA_UTILITY_NOT_STARTED);
}

/* The whole file in memory, as an application that downloaded it holds it. */
static varnica_result deliver_from_memory(const char *new_build) {
  static char bytes[1 << 24];
  FILE *from = fopen(new_build, "rb");
  if (from == NULL)
    return by_hand_result(0, VARNICA_BUILD_UNREADABLE);
  const size_t size = fread(bytes, 1, sizeof bytes, from);
  fclose(from);
  return varnica_deliver_memory(bytes, size);
}

static int run(int by_hand, const char *action, const char *new_build) {
  if (strcmp(action, "deliver") == 0)
    return reported("deliver", by_hand ? deliver_by_hand(new_build) : varnica_deliver_file(new_build));
  if (strcmp(action, "deliver-from-memory") == 0)
    return reported("deliver", deliver_from_memory(new_build)) && reported("hand-over", varnica_hand_over());
  if (strcmp(action, "install") == 0)
    return run(by_hand, "deliver", new_build) &&
           reported("hand-over", by_hand ? hand_over_by_hand() : varnica_hand_over());
  if (strcmp(action, "hand-over") == 0)
    return reported("hand-over", varnica_hand_over());
  varnica_leftover found = VARNICA_NO_LEFTOVER;
  const int looked = reported("look-for-leftover", varnica_look_for_leftover(&found));
  printf("leftover=%d\n", (int)found);
  return looked;
}

int main(int argc, char **argv) {
  if (argc < 3)
    return 2;
  const int by_hand = strcmp(argv[1], "by-hand") == 0;
  int next = 2;
  if (strcmp(argv[next], "--hold") == 0 && argc > next + 1) {
    if (open(argv[next + 1], O_RDWR | O_CREAT, 0644) < 0)
      return 2;
    next += 2;
  }
  if (next >= argc)
    return 2;
  return run(by_hand, argv[next], next + 1 < argc ? argv[next + 1] : "") ? 0 : 1;
}
