/* The hand-over on Linux. */
/* posix_spawn_file_actions_addclosefrom_np is glibc's own. */
#define _GNU_SOURCE /* NOLINT(bugprone-reserved-identifier) */
#include "varnica_handover.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

enum { PATH_BYTES = 4096, COPY_BYTES = 65536 };

/* The delivery is written under this name first, so that the utility never
 * sees a Varnica.new that is not whole. */
static const char partial_name[] = "Varnica.new.partial";

static varnica_result result_of(varnica_status status, int error) {
  varnica_result result = {status, status == VARNICA_OK ? 0UL : (unsigned long)error};
  return result;
}

/* The folder of the running program, from its own path: the current folder
 * is wherever the user started it from. */
static int find_own_folder(char folder[PATH_BYTES]) {
  const ssize_t length = readlink("/proc/self/exe", folder, PATH_BYTES);
  if (length < 0)
    return 0;
  if (length == PATH_BYTES) {
    errno = ENAMETOOLONG;
    return 0;
  }
  folder[length] = '\0';
  *strrchr(folder, '/') = '\0';
  return 1;
}

static int compose(char path[PATH_BYTES], const char *folder, const char *name) {
  if (snprintf(path, PATH_BYTES, "%s/%s", folder, name) < PATH_BYTES)
    return 1;
  errno = ENAMETOOLONG;
  return 0;
}

static int write_all(int file, const char *bytes, size_t size) {
  while (size > 0) {
    const ssize_t written = write(file, bytes, size);
    if (written < 0 && errno != EINTR)
      return 0;
    if (written > 0) {
      bytes += written;
      size -= (size_t)written;
    }
  }
  return 1;
}

static int copy_all(int from, int to) {
  char buffer[COPY_BYTES];
  for (;;) {
    const ssize_t got = read(from, buffer, sizeof buffer);
    if (got == 0)
      return 1;
    if (got < 0 && errno != EINTR)
      return 0;
    if (got > 0 && !write_all(to, buffer, (size_t)got))
      return 0;
  }
}

/* The new build gets the running one's permissions, so that whoever may
 * start the application may start the new version too. */
static mode_t own_mode(void) {
  struct stat own;
  return stat("/proc/self/exe", &own) == 0 ? (own.st_mode & 07777) : 0755;
}

/* Writes the new build under the partial name and flushes it; on failure
 * the partial file is gone and errno says why. */
static int write_partial(const char *partial, int source, const void *bytes, size_t size) {
  const int file = open(partial, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file < 0)
    return 0;
  const int written = (source >= 0 ? copy_all(source, file) : write_all(file, bytes, size)) &&
                      fchmod(file, own_mode()) == 0 && fsync(file) == 0;
  const int error = errno;
  const int closed = close(file) == 0;
  if (written && closed)
    return 1;
  unlink(partial);
  errno = written ? errno : error;
  return 0;
}

static int flush_folder(const char *folder) {
  const int handle = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0)
    return 0;
  const int flushed = fsync(handle) == 0;
  const int error = errno;
  close(handle);
  errno = error;
  return flushed;
}

/* Makes a whole, flushed Varnica.new of the new build, which `source`
 * holds where it is a descriptor, else `bytes`. */
static varnica_result deliver(int source, const void *bytes, size_t size) {
  char folder[PATH_BYTES], partial[PATH_BYTES], delivery[PATH_BYTES], unwritten[PATH_BYTES];
  if (!find_own_folder(folder) || !compose(partial, folder, partial_name) ||
      !compose(delivery, folder, "Varnica.new") || !compose(unwritten, folder, "Varnica.new.unwritten"))
    return result_of(VARNICA_NO_OWN_FOLDER, errno);
  if (!write_partial(partial, source, bytes, size))
    return result_of(VARNICA_NOT_DELIVERED, errno);
  if (rename(partial, delivery) != 0) {
    const int error = errno;
    unlink(partial);
    return result_of(VARNICA_NOT_DELIVERED, error);
  }
  if (!flush_folder(folder))
    return result_of(VARNICA_FOLDER_NOT_FLUSHED, errno);
  /* A delivery the device once refused is of no use beside a whole one. */
  unlink(unwritten);
  return result_of(VARNICA_OK, 0);
}

varnica_result varnica_deliver_file(const char *new_build_path) {
  const int source = open(new_build_path, O_RDONLY | O_CLOEXEC);
  if (source < 0)
    return result_of(VARNICA_BUILD_UNREADABLE, errno);
  const varnica_result result = deliver(source, NULL, 0);
  close(source);
  return result;
}

varnica_result varnica_deliver_memory(const void *new_build, size_t size) { return deliver(-1, new_build, size); }

/* What the utility must not inherit from the application: every descriptor
 * above the standard three (a single-instance lock held on would stop the
 * new version, an open Varnica.exe or delivery would keep the exchange
 * waiting), its session (a terminal closing would end the utility), and
 * its blocked or ignored signals. An error number, 0 when all is set. */
static int ask_for_clean_start(posix_spawn_file_actions_t *actions, posix_spawnattr_t *attributes) {
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  int error = posix_spawn_file_actions_addclosefrom_np(actions, 3);
  if (error == 0)
    error = posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (error == 0)
    error = posix_spawnattr_setsigmask(attributes, &none);
  if (error == 0)
    error = posix_spawnattr_setsigdefault(attributes, &all);
  return error;
}

varnica_result varnica_hand_over(void) {
  char folder[PATH_BYTES], utility[PATH_BYTES];
  if (!find_own_folder(folder) || !compose(utility, folder, "Varnica_Upgrade_Utility.exe"))
    return result_of(VARNICA_NO_OWN_FOLDER, errno);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  char *const arguments[] = {utility, NULL};
  pid_t child;
  int error = ask_for_clean_start(&actions, &attributes);
  if (error == 0)
    error = posix_spawn(&child, utility, &actions, &attributes, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return result_of(error == 0 ? VARNICA_OK : VARNICA_UTILITY_NOT_STARTED, error);
}

static int is_present(const char *folder, const char *name) {
  char path[PATH_BYTES];
  struct stat entry;
  return compose(path, folder, name) && lstat(path, &entry) == 0;
}

varnica_result varnica_look_for_leftover(varnica_leftover *found) {
  char folder[PATH_BYTES];
  *found = VARNICA_NO_LEFTOVER;
  if (!find_own_folder(folder))
    return result_of(VARNICA_NO_OWN_FOLDER, errno);
  if (is_present(folder, "Varnica.new"))
    *found = VARNICA_LEFTOVER_DELIVERY;
  else if (is_present(folder, "Varnica.new.unwritten"))
    *found = VARNICA_LEFTOVER_UNWRITTEN;
  return result_of(VARNICA_OK, 0);
}
