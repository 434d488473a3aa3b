#pragma once

#include <cstdint>

#include "program_check.h"

// What one look at a file's contents finds of them, on either target: its
// size then, and whether a read failed, so that a judgement made on what
// could not be read is told from one made on what the file holds. Each
// target's check reads through it in its own way.
class TProgramLook {
public:
  explicit TProgramLook(std::uint64_t size) : FSize(size) {}

  bool Holds(std::uint64_t offset, std::uint64_t length) const { return offset <= FSize && length <= FSize - offset; }

  bool Holds(std::uint64_t offset, std::uint64_t count, std::uint64_t entrySize) const {
    std::uint64_t length = 0;
    return !__builtin_mul_overflow(count, entrySize, &length) && Holds(offset, length);
  }

  void NoteFailedRead() { FReadFailed = true; }

  TProgramVerdict Verdict(bool program) const {
    if (FReadFailed)
      return TProgramVerdict::Unreadable;
    return program ? TProgramVerdict::Program : TProgramVerdict::NoProgram;
  }

private:
  std::uint64_t FSize;
  bool FReadFailed = false;
};
