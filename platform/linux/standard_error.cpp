#include <windows.h>

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

#include "signal_disposition.h"
#include "standard_error.h"

// Standard error, the one handle the stand-in writes to: where no box can be
// shown, the notice goes there.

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
    {0xc2, 0xdf, 0x80, 0xbf, 2}, {0xe0, 0xe0, 0xa0, 0xbf, 3}, {0xe1, 0xec, 0x80, 0xbf, 3},
    {0xed, 0xed, 0x80, 0x9f, 3}, {0xee, 0xef, 0x80, 0xbf, 3}, {0xf0, 0xf0, 0x90, 0xbf, 4},
    {0xf1, 0xf3, 0x80, 0xbf, 4}, {0xf4, 0xf4, 0x80, 0x8f, 4},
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

// Writes to standard error without allocating, in pieces of a fixed buffer.
class TErrorWriter {
public:
  explicit TErrorWriter(bool onTerminal) : FOnTerminal(onTerminal) {}
  ~TErrorWriter() { Flush(); }
  TErrorWriter(const TErrorWriter &) = delete;
  TErrorWriter &operator=(const TErrorWriter &) = delete;

  // `text` as it stands or, for a terminal, with every byte it would obey
  // or could not read as UTF-8 spelled out as C and the shell's $'...' do:
  // "\e", "\r", "\x7f", CSI as "\xc2\x9b", a stray byte as "\xff". Each
  // escape stands for one byte, so the spelled text gives back the name's
  // exact bytes, whatever the terminal's character set; a backslash is
  // doubled, so that every one that stands alone begins an escape.
  void Shown(std::string_view text) {
    const auto *next = reinterpret_cast<const unsigned char *>(text.data());
    const auto *end = next + text.size();
    while (next < end)
      next += FOnTerminal ? ShownOnTerminal(next, static_cast<std::size_t>(end - next)) : Kept(next, 1);
  }

  void Raw(char c) {
    if (FUsed == sizeof FBuffer)
      Flush();
    FBuffer[FUsed++] = c;
  }

private:
  std::size_t ShownOnTerminal(const unsigned char *c, std::size_t available) {
    const TTerminalCharacter character = TerminalCharacterAt(c, available);
    if (!character.Spelled)
      return Kept(c, character.Length);
    for (std::size_t byte = 0; byte < character.Length; ++byte)
      Escaped(c[byte]);
    return character.Length;
  }

  std::size_t Kept(const unsigned char *bytes, std::size_t length) {
    for (std::size_t byte = 0; byte < length; ++byte)
      Raw(static_cast<char>(bytes[byte]));
    return length;
  }

  void Escaped(unsigned char c) {
    Raw('\\');
    if (const char letter = EscapeLetter(c)) {
      Raw(letter);
      return;
    }
    static constexpr char Hex[] = "0123456789abcdef";
    Raw('x');
    Raw(Hex[c >> 4]);
    Raw(Hex[c & 0xf]);
  }

  void Flush() {
    std::size_t written = 0;
    while (written < FUsed) {
      const ssize_t count = write(STDERR_FILENO, FBuffer + written, FUsed - written);
      if (count < 0 && errno == EINTR)
        continue;
      if (count <= 0)
        break;
      written += static_cast<std::size_t>(count);
    }
    FUsed = 0;
  }

  bool FOnTerminal;
  char FBuffer[512]{};
  std::size_t FUsed = 0;
};

// A file or a pipe receives every byte as it is. On a terminal a control byte
// (a folder's name may hold an ESC) would rewrite what the user sees, so there
// it is spelled out. Whatever is written there is the run's last word: every
// box is followed by the exit, never by a start, so a reader that has gone may
// cost the text but not the exit status; SIGPIPE is ignored while it is
// written.
class TStandardErrorWrite {
public:
  TStandardErrorWrite() : FWriter(isatty(STDERR_FILENO) == 1) {}
  TErrorWriter &Writer() { return FWriter; }

private:
  const TSignalDisposition FReaderMayHaveGone{SIGPIPE, SIG_IGN};
  TErrorWriter FWriter;
};

// The stand-in's handle of standard error, descriptor 2. It is no object
// that is made or closed, so it can be had while memory runs short.
char StandardError;

} // namespace

HANDLE GetStdHandle(DWORD StdHandle) { return StdHandle == STD_ERROR_HANDLE ? &StandardError : INVALID_HANDLE_VALUE; }

// A line end that ends a write ends the line there too, on a terminal as well.
BOOL WriteFile(HANDLE File, const void *Buffer, DWORD NumberOfBytesToWrite, DWORD *NumberOfBytesWritten, void *) {
  if (File != &StandardError)
    return FALSE;
  std::string_view bytes(static_cast<const char *>(Buffer), NumberOfBytesToWrite);
  const bool endsLine = bytes.ends_with('\n');
  if (endsLine)
    bytes.remove_suffix(1);
  TStandardErrorWrite write;
  write.Writer().Shown(bytes);
  if (endsLine)
    write.Writer().Raw('\n');
  *NumberOfBytesWritten = NumberOfBytesToWrite;
  return TRUE;
}

void WriteLineToStandardError(const char *caption, const char *text) noexcept {
  TStandardErrorWrite write;
  TErrorWriter &writer = write.Writer();
  writer.Shown(caption);
  writer.Raw(':');
  writer.Raw(' ');
  writer.Shown(text);
  writer.Raw('\n');
}
