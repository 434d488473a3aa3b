#include "paths.h"

#include <windows.h>

// Every byte tested here is ASCII. No byte of a multi-byte UTF-8 character is,
// but the second byte of a double-byte character may be: in code page 932 a
// backslash (0x5C) follows many a lead byte, as in 0x95 0x5C. So the path is
// read one character at a time, and only a character of one byte is taken for
// a separator or a full stop. No second byte is as low as a colon.

namespace Rtl {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The number of bytes of the character at `at`: two after a lead byte of the
// ANSI code page, unless the path ends there.
std::size_t CharacterLength(std::string_view path, std::size_t at, UINT codePage) {
  return at + 1 < path.size() && IsDBCSLeadByteEx(codePage, static_cast<BYTE>(path[at])) ? 2 : 1;
}

bool EndsInSeparator(std::string_view path, UINT codePage) {
  std::size_t last = std::string_view::npos;
  for (std::size_t at = 0; at < path.size(); at += CharacterLength(path, at, codePage))
    last = at;
  return last != std::string_view::npos && IsSeparator(path[last]);
}

} // namespace

TPathPieces fnsplit(std::string_view path) {
  const UINT codePage = GetACP();
  TPathPieces pieces;
  if (path.size() >= 2 && path[1] == ':') {
    pieces.Drive = path.substr(0, 2);
    path.remove_prefix(2);
  }
  std::size_t nameStart = 0;
  std::size_t lastDot = std::string_view::npos;
  for (std::size_t at = 0; at < path.size(); at += CharacterLength(path, at, codePage)) {
    if (IsSeparator(path[at])) {
      nameStart = at + 1;
      lastDot = std::string_view::npos;
    } else if (path[at] == '.') {
      lastDot = at;
    }
  }
  const std::size_t extStart = lastDot == std::string_view::npos ? path.size() : lastDot;
  pieces.Dir = path.substr(0, nameStart);
  pieces.Name = path.substr(nameStart, extStart - nameStart);
  pieces.Ext = path.substr(extStart);
  return pieces;
}

std::string fnmerge(std::string_view drive, std::string_view dir, std::string_view name, std::string_view ext) {
  std::string path;
  if (!drive.empty()) {
    path += drive.front();
    path += ':';
  }
  path += dir;
  if (!dir.empty() && !EndsInSeparator(dir, GetACP()))
    path += '\\';
  path += name;
  if (!ext.empty() && ext.front() != '.')
    path += '.';
  path += ext;
  return path;
}

} // namespace Rtl
