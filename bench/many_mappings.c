/* A process with many mappings, as a large server or a browser has them:
 * COUNT pages of anonymous memory, each its own mapping (their protections
 * alternate, so the kernel cannot merge neighbours). It makes READY once they
 * are all there, then sleeps until it is killed.
 *   many_mappings COUNT READY */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 3)
    return 2;
  const long count = strtol(argv[1], NULL, 10);
  const long page = sysconf(_SC_PAGESIZE);
  char *area = mmap(NULL, (size_t)(count * page), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED)
    return 1;
  for (long i = 1; i < count; i += 2)
    if (mprotect(area + i * page, (size_t)page, PROT_READ | PROT_WRITE) != 0)
      return 1;
  const int ready = open(argv[2], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (ready == -1)
    return 1;
  close(ready);
  for (;;)
    pause();
}
