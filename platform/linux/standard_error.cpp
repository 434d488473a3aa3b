#include <windows.h>

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

#include "signal_disposition.h"
#include "standard_error.h"
#include "terminal_text.h"

// Standard error, the one handle the stand-in writes to: where no box can be
// shown, the notice goes there.

namespace {

// Writes to standard error without allocating, in pieces of a fixed buffer.
class TErrorWriter final : public TByteSink {
public:
  explicit TErrorWriter(bool onTerminal) : FOnTerminal(onTerminal) {}
  ~TErrorWriter() { Flush(); }
  TErrorWriter(const TErrorWriter &) = delete;
  TErrorWriter &operator=(const TErrorWriter &) = delete;

  // `text` as it stands or, for a terminal, spelled out for it.
  void Shown(std::string_view text) {
    if (FOnTerminal) {
      SpellForTerminal(text, *this);
      return;
    }
    for (const char c : text)
      Put(c);
  }

  void Put(char c) override {
    if (FUsed == sizeof FBuffer)
      Flush();
    FBuffer[FUsed++] = c;
  }

private:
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
// box is followed by the exit, never by a start, so a reader that has gone,
// or a file that may grow no further, may cost the text but not the exit
// status; SIGPIPE and SIGXFSZ are ignored while it is written.
class TStandardErrorWrite {
public:
  TStandardErrorWrite() : FWriter(isatty(STDERR_FILENO) == 1) {}
  TErrorWriter &Writer() { return FWriter; }

private:
  const TSignalDisposition FReaderMayHaveGone{SIGPIPE, SIG_IGN};
  const TSignalDisposition FFileMayBeFull{SIGXFSZ, SIG_IGN};
  TErrorWriter FWriter;
};

// The stand-in's handle of standard error, descriptor 2. It is no object
// that is made or closed, so it can be had while memory runs short.
char StandardError;

} // namespace

HANDLE GetStdHandle(DWORD StdHandle) { return StdHandle == STD_ERROR_HANDLE ? &StandardError : INVALID_HANDLE_VALUE; }

// A line end that ends a write ends the line there too, on a terminal as
// well. Windows' line end, CR LF, is written as Linux's.
BOOL WriteFile(HANDLE File, const void *Buffer, DWORD NumberOfBytesToWrite, DWORD *NumberOfBytesWritten, void *) {
  if (File != &StandardError)
    return FALSE;
  std::string_view bytes(static_cast<const char *>(Buffer), NumberOfBytesToWrite);
  const bool endsLine = bytes.ends_with('\n');
  if (endsLine)
    bytes.remove_suffix(bytes.ends_with("\r\n") ? 2 : 1);
  TStandardErrorWrite write;
  write.Writer().Shown(bytes);
  if (endsLine)
    write.Writer().Put('\n');
  *NumberOfBytesWritten = NumberOfBytesToWrite;
  return TRUE;
}

void WriteLineToStandardError(const char *caption, const char *text) noexcept {
  TStandardErrorWrite write;
  TErrorWriter &writer = write.Writer();
  writer.Shown(caption);
  writer.Put(':');
  writer.Put(' ');
  writer.Shown(text);
  writer.Put('\n');
}
