#include "form_icon.h"

#include <algorithm>
#include <cstdint>

// The resource compiler keeps each image of the file as an icon resource of
// its own, numbered from 1 in this program's one icon, and the group's
// directory in the file's: its 6-byte header, then for each image the first
// 12 bytes of the file's 16-byte entry and the image's number (2 bytes) in
// place of its offset in the file.
std::vector<std::byte> FormIconOf(const std::vector<std::byte> &iconFile) {
  constexpr std::size_t HeaderSize = 6, FileEntrySize = 16, KeptSize = 12;
  const std::size_t count = std::to_integer<std::size_t>(iconFile[4]) | std::to_integer<std::size_t>(iconFile[5]) << 8;
  std::vector<std::byte> group(iconFile.begin(), iconFile.begin() + HeaderSize);
  for (std::size_t image = 0; image < count; ++image) {
    const auto entry = iconFile.begin() + static_cast<std::ptrdiff_t>(HeaderSize + image * FileEntrySize);
    group.insert(group.end(), entry, entry + KeptSize);
    const std::uint16_t number = static_cast<std::uint16_t>(image + 1);
    group.push_back(static_cast<std::byte>(number & 0xFF));
    group.push_back(static_cast<std::byte>(number >> 8));
  }
  return group;
}
