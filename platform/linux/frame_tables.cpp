// The unwinder linked into the utility finds the frame tables of the object
// that a return address lies in through _dl_find_object, which glibc offers
// only from 2.35 on, while the utility must start on 2.34. The linker takes
// this definition before glibc's, and it looks through the loaded objects as
// the unwinder did itself before 2.35. The unwinder is linked in, rather than
// loaded from libgcc_s, because loading one more shared library costs the
// start more than the whole of the utility's own work.
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdint>

namespace {

struct TObjectSearch {
  ElfW(Addr) Address;
  dl_find_object *Found;
};

// The loader tells where each segment lies as a number, and the unwinder
// wants pointers.
void *PointerTo(std::uintptr_t address) {
  return reinterpret_cast<void *>(address); // NOLINT(performance-no-int-to-ptr)
}

// Fills in the search's result where the object's loaded segments hold the
// address; 1 then, which ends the walk.
int DescribeObjectHolding(dl_phdr_info *object, std::size_t, void *data) {
  auto &search = *static_cast<TObjectSearch *>(data);
  ElfW(Addr) start = UINTPTR_MAX;
  ElfW(Addr) end = 0;
  bool holds = false;
  void *frames = nullptr;
  for (ElfW(Half) index = 0; index < object->dlpi_phnum; ++index) {
    const ElfW(Phdr) &segment = object->dlpi_phdr[index];
    const ElfW(Addr) from = object->dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_LOAD) {
      start = std::min(start, from);
      end = std::max(end, from + segment.p_memsz);
      holds = holds || (search.Address >= from && search.Address - from < segment.p_memsz);
    } else if (segment.p_type == DLFO_EH_SEGMENT_TYPE) {
      frames = PointerTo(from);
    }
  }
  if (!holds)
    return 0;
  *search.Found = {};
  search.Found->dlfo_map_start = PointerTo(start);
  search.Found->dlfo_map_end = PointerTo(end);
  search.Found->dlfo_eh_frame = frames;
  return 1;
}

} // namespace

// Hidden, so that it serves the program's own unwinder alone: a library
// loaded later (the box's) still asks glibc.
extern "C" [[gnu::visibility("hidden")]] int _dl_find_object(void *address, dl_find_object *result) noexcept {
  TObjectSearch search{reinterpret_cast<ElfW(Addr)>(address), result};
  return dl_iterate_phdr(DescribeObjectHolding, &search) == 1 ? 0 : -1;
}
