#include "terminal_text.h"

// What a terminal is shown of a text that may hold any bytes: a folder's name
// may hold an ESC, which would rewrite what the user sees.

namespace {

// The bytes that may follow the first one of a UTF-8 character. Overlong
// forms, surrogates and numbers beyond U+10FFFF are left out: a terminal
// that decodes them leniently could find an ESC in them.
struct TUtf8Start {
  unsigned char FirstLow, FirstHigh;
  unsigned char SecondLow, SecondHigh;
  std::size_t Length;
};

constexpr TUtf8Start Utf8Starts[] = {
    {0xc2, 0xdf, 0x80, 0xbf, 2}, {0xe0, 0xe0, 0xa0, 0xbf, 3}, {0xe1, 0xec, 0x80, 0xbf, 3}, {0xed, 0xed, 0x80, 0x9f, 3},
    {0xee, 0xef, 0x80, 0xbf, 3}, {0xf0, 0xf0, 0x90, 0xbf, 4}, {0xf1, 0xf3, 0x80, 0xbf, 4}, {0xf4, 0xf4, 0x80, 0x8f, 4},
};

bool IsContinuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// The length of the valid UTF-8 character of two or more bytes at `c`, of
// the `available` bytes there, or 0.
std::size_t Utf8Length(const unsigned char *c, std::size_t available) {
  for (const TUtf8Start &start : Utf8Starts) {
    if (c[0] < start.FirstLow || c[0] > start.FirstHigh)
      continue;
    if (available < start.Length || c[1] < start.SecondLow || c[1] > start.SecondHigh)
      return 0;
    for (std::size_t next = 2; next < start.Length; ++next)
      if (!IsContinuation(c[next]))
        return 0;
    return start.Length;
  }
  return 0;
}

// The character at the start of a text as a terminal would read it, and
// whether it must be spelled out there.
struct TTerminalCharacter {
  std::size_t Length;
  bool Spelled;
};

// Spelled out: what a terminal would obey instead of showing (the C0
// controls, DEL, and the C1 controls U+0080 to U+009F, CSI and OSC among
// them, which UTF-8 writes as 0xc2 0x80 to 0xc2 0x9f), each byte that begins
// no UTF-8 character, and the backslash that begins every escape.
TTerminalCharacter TerminalCharacterAt(const unsigned char *c, std::size_t available) {
  if (*c < 0x80)
    return {1, *c < 0x20 || *c == 0x7f || *c == '\\'};
  const std::size_t length = Utf8Length(c, available);
  if (length == 0)
    return {1, true};
  return {length, c[0] == 0xc2 && c[1] <= 0x9f};
}

// The letter of a byte's escape in C ("\e" for ESC, "\\" for the backslash),
// or 0 where C has none.
char EscapeLetter(unsigned char c) {
  switch (c) {
  case '\a':
    return 'a';
  case '\b':
    return 'b';
  case '\t':
    return 't';
  case '\n':
    return 'n';
  case '\v':
    return 'v';
  case '\f':
    return 'f';
  case '\r':
    return 'r';
  case 0x1b:
    return 'e';
  case '\\':
    return '\\';
  default:
    return 0;
  }
}

void Spell(unsigned char c, TByteSink &sink) {
  sink.Put('\\');
  if (const char letter = EscapeLetter(c)) {
    sink.Put(letter);
    return;
  }
  static constexpr char Hex[] = "0123456789abcdef";
  sink.Put('x');
  sink.Put(Hex[c >> 4]);
  sink.Put(Hex[c & 0xf]);
}

} // namespace

void SpellForTerminal(std::string_view text, TByteSink &sink) noexcept {
  const auto *next = reinterpret_cast<const unsigned char *>(text.data());
  const auto *end = next + text.size();
  while (next < end) {
    const TTerminalCharacter character = TerminalCharacterAt(next, static_cast<std::size_t>(end - next));
    for (std::size_t byte = 0; byte < character.Length; ++byte)
      if (character.Spelled)
        Spell(next[byte], sink);
      else
        sink.Put(static_cast<char>(next[byte]));
    next += character.Length;
  }
}
