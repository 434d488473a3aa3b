#pragma once

#include <string>
#include <string_view>

namespace Rtl {

// A path taken apart as the runtime library does: the drive ("C:"), the
// directory with its separators at both ends, the name, and the extension
// with its full stop. Both '\' and '/' separate. No piece is ever cut short.
struct TPathPieces {
  std::string Drive;
  std::string Dir;
  std::string Name;
  std::string Ext;
};

TPathPieces fnsplit(std::string_view path);
std::string fnmerge(std::string_view drive, std::string_view dir, std::string_view name, std::string_view ext);

} // namespace Rtl
