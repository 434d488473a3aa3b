#pragma once

#include <cstddef>
#include <string_view>

// Takes a text's bytes one by one, as they are to be written.
class TByteSink {
public:
  virtual void Put(char c) = 0;

protected:
  ~TByteSink() = default;
};

// `text` as a terminal is to be given it, byte by byte to `sink`, with
// nothing allocated: every byte the terminal would obey or could not read as
// UTF-8 spelled out as C and the shell's $'...' do: "\e", "\r", "\x7f",
// CSI as "\xc2\x9b", a stray byte as "\xff". Each escape stands for one
// byte, so the spelled text gives back the exact bytes, whatever the
// terminal's character set; a backslash is doubled, so that every one that
// stands alone begins an escape.
void SpellForTerminal(std::string_view text, TByteSink &sink) noexcept;
