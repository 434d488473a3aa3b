/* The floor of the utility's happy path: a bare program that finds its own
 * folder and makes just the calls that the exchange needs (flush the new
 * version, remove the old one, rename the new one into its place, flush the
 * folder, start it), with no check, no pause and no notice. bench/run.sh
 * builds it and runs it as the utility is run, from a folder of its own. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

extern char **environ;

static void flush(const char *path, int flags) {
  int file = open(path, O_RDONLY | O_CLOEXEC | flags);
  fsync(file);
  close(file);
}

int main(void) {
  char folder[PATH_MAX], program[PATH_MAX + 16], delivered[PATH_MAX + 16];
  ssize_t length = readlink("/proc/self/exe", folder, sizeof folder - 1);
  if (length <= 0)
    return 1;
  folder[length] = '\0';
  *strrchr(folder, '/') = '\0';
  snprintf(program, sizeof program, "%s/Varnica.exe", folder);
  snprintf(delivered, sizeof delivered, "%s/Varnica.new", folder);

  flush(delivered, 0);
  unlink(program);
  renameat2(AT_FDCWD, delivered, AT_FDCWD, program, RENAME_NOREPLACE);
  flush(folder, O_DIRECTORY);
  char *arguments[] = {program, NULL};
  pid_t started;
  return posix_spawn(&started, program, NULL, NULL, arguments, environ) == 0 ? 0 : 1;
}
