/* Loaded into a Wine process with LD_PRELOAD, it makes the wineserver refuse
 * every window timer, as the server does when it has no memory left for one:
 * SetTimer then fails. A Wine process asks its server for a timer with a
 * set_win_timer request, a 64-byte block written to its request pipe, and
 * reads the server's 64-byte reply from its reply pipe. This library sends
 * each such request under a number that the server knows no request by, so
 * that no timer is made, and hands the thread the reply with the error
 * STATUS_NO_MEMORY in it. Nothing else is touched. The number is that of
 * set_win_timer in the protocol of Wine 8.0, Debian 12's Wine. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
  RequestSize = 64,
  SetWinTimerRequest = 118,
  UnknownRequest = 0xFFFF,
  StatusNoMemory = (int32_t)0xC0000017,
};

/* The thread's next reply answers a refused timer request. */
static __thread int replyRefused;

static int IsPipe(int descriptor) {
  struct stat status;
  return fstat(descriptor, &status) == 0 && S_ISFIFO(status.st_mode);
}

static int IsTimerRequest(int descriptor, const void *buffer, size_t size) {
  int32_t request;
  if (size != RequestSize)
    return 0;
  memcpy(&request, buffer, sizeof request);
  return request == SetWinTimerRequest && IsPipe(descriptor);
}

ssize_t write(int descriptor, const void *buffer, size_t size) {
  static ssize_t (*systemWrite)(int, const void *, size_t);
  if (systemWrite == NULL)
    systemWrite = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
  if (!IsTimerRequest(descriptor, buffer, size))
    return systemWrite(descriptor, buffer, size);
  unsigned char refused[RequestSize];
  const int32_t unknown = UnknownRequest;
  memcpy(refused, buffer, RequestSize);
  memcpy(refused, &unknown, sizeof unknown);
  replyRefused = 1;
  return systemWrite(descriptor, refused, RequestSize);
}

ssize_t read(int descriptor, void *buffer, size_t size) {
  static ssize_t (*systemRead)(int, void *, size_t);
  if (systemRead == NULL)
    systemRead = (ssize_t(*)(int, void *, size_t))dlsym(RTLD_NEXT, "read");
  const ssize_t got = systemRead(descriptor, buffer, size);
  if (replyRefused && got == RequestSize) {
    /* The reply's header: the status, then the size of the data after it. */
    const int32_t status = StatusNoMemory;
    const uint32_t dataSize = 0;
    memcpy(buffer, &status, sizeof status);
    memcpy((char *)buffer + sizeof status, &dataSize, sizeof dataSize);
    replyRefused = 0;
  }
  return got;
}
