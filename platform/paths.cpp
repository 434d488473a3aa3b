#include "paths.h"

// Every byte tested here is ASCII, and no byte of a multi-byte UTF-8 character
// is, so a character's later bytes can never be taken for a separator.

namespace Rtl {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

} // namespace

TPathPieces fnsplit(std::string_view path) {
  TPathPieces pieces;
  if (path.size() >= 2 && path[1] == ':') {
    pieces.Drive = path.substr(0, 2);
    path.remove_prefix(2);
  }
  const std::size_t lastSeparator = path.find_last_of("\\/");
  if (lastSeparator != std::string_view::npos) {
    pieces.Dir = path.substr(0, lastSeparator + 1);
    path.remove_prefix(lastSeparator + 1);
  }
  const std::size_t lastDot = path.rfind('.');
  if (lastDot != std::string_view::npos) {
    pieces.Ext = path.substr(lastDot);
    path.remove_suffix(path.size() - lastDot);
  }
  pieces.Name = path;
  return pieces;
}

std::string fnmerge(std::string_view drive, std::string_view dir, std::string_view name, std::string_view ext) {
  std::string path;
  if (!drive.empty()) {
    path += drive.front();
    path += ':';
  }
  path += dir;
  if (!dir.empty() && !IsSeparator(dir.back()))
    path += '\\';
  path += name;
  if (!ext.empty() && ext.front() != '.')
    path += '.';
  path += ext;
  return path;
}

} // namespace Rtl
