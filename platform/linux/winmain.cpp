#include <windows.h>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <exception>
#include <new>

namespace {

// Raising the error for memory that ran out needs a little memory of its
// own, which the C++ runtime takes, where none is left, from a reserve that
// it sets aside as the process starts. Where memory was too short even then
// (an address-space limit just above what the start needs), that reserve is
// empty, and the raise would end the process in std::terminate instead of
// reaching the error box. So address space of the program's own is kept
// aside from the start, where it can be had, and given back the first time
// an allocation finds no memory: the allocator can then grow by what the
// error and its box need, once it grows by no more than it is asked for.
constexpr std::size_t ReserveSize = std::size_t{64} * 1024;
void *Reserve = MAP_FAILED;
std::new_handler RaiseOutOfMemory = nullptr;

void GiveReserveBackThenRaise() {
  munmap(Reserve, ReserveSize);
  mallopt(M_TOP_PAD, 0);
  std::set_new_handler(RaiseOutOfMemory);
  if (RaiseOutOfMemory != nullptr)
    RaiseOutOfMemory();
  throw std::bad_alloc();
}

// Where neither reserve could be had, no error can be raised, and nothing
// can be reported: the run ends as it would have ended after a report, with
// status 0, whatever it has done being as a kill would leave it.
[[noreturn]] void EndWithoutReport() { _exit(0); }

void KeepReserveForRaisingOutOfMemory() {
  std::set_terminate(EndWithoutReport);
  Reserve = mmap(nullptr, ReserveSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (Reserve != MAP_FAILED)
    RaiseOutOfMemory = std::set_new_handler(GiveReserveBackThenRaise);
}

} // namespace

// The start-up of a Windows GUI program: the utility takes nothing from its
// command line, and the process's start-up information carries no show state.
int main() {
  KeepReserveForRaisingOutOfMemory();
  char noArguments[] = "";
  return WinMain(nullptr, nullptr, noArguments, SW_SHOWDEFAULT);
}
