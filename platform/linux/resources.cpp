#include "resources.h"

#include <cstring>

namespace {

// The layout of an entry of the table that the build writes for every resource.
struct TResourceEntry {
  const char *Name;
  const std::byte *Data;
  std::size_t Size;
};
// The build writes each entry as three address-sized fields aligned to the
// pointer size; the table is walked as an array of these.
static_assert(sizeof(TResourceEntry) == 3 * sizeof(void *) && alignof(TResourceEntry) == alignof(void *));

} // namespace

// The linker marks where the table of all linked resources begins and ends;
// weak, so that a program without resources links too.
extern "C" {
extern const TResourceEntry __start_vcl_resources[] __attribute__((weak));
extern const TResourceEntry __stop_vcl_resources[] __attribute__((weak));
}

// Every resource lies in the one table, whatever it holds.
std::optional<std::span<const std::byte>> FindResourceBytes(std::string_view name, TResourceType) {
  for (const TResourceEntry *entry = __start_vcl_resources; entry != __stop_vcl_resources; ++entry)
    if (name == entry->Name)
      return std::span(entry->Data, entry->Size);
  return std::nullopt;
}
