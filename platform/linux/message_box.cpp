#include <windows.h>

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "resources.h"

namespace {

// The GTK calls a box needs. GTK is looked up only when the first box is to be
// shown, so a run that shows none neither needs GTK nor pays for loading it.
struct TGtk {
  decltype(&gtk_init_check) InitCheck;
  decltype(&gtk_message_dialog_new) MessageDialogNew;
  decltype(&gtk_window_set_title) SetTitle;
  decltype(&gtk_window_set_icon) SetIcon;
  decltype(&gtk_window_set_position) SetPosition;
  decltype(&gtk_image_new_from_icon_name) ImageFromIconName;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  decltype(&gtk_message_dialog_set_image) SetImage;
  G_GNUC_END_IGNORE_DEPRECATIONS
  decltype(&gtk_widget_show) Show;
  decltype(&gtk_dialog_run) Run;
  decltype(&gtk_widget_destroy) Destroy;
  decltype(&gtk_events_pending) EventsPending;
  decltype(&gtk_main_iteration) MainIteration;
  decltype(&gdk_pixbuf_loader_new) LoaderNew;
  decltype(&gdk_pixbuf_loader_write) LoaderWrite;
  decltype(&gdk_pixbuf_loader_close) LoaderClose;
  decltype(&gdk_pixbuf_loader_get_pixbuf) LoaderPixbuf;
  decltype(&g_object_unref) Unref;
  decltype(&g_utf8_make_valid) MakeValid;
  decltype(&g_free) Free;
};

template <class TFunction> bool Resolve(void *library, const char *name, TFunction &function) {
  function = reinterpret_cast<TFunction>(dlsym(library, name));
  return function != nullptr;
}

std::optional<TGtk> LoadGtk() {
  void *library = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr)
    return std::nullopt;
  TGtk gtk{};
  const bool complete = Resolve(library, "gtk_init_check", gtk.InitCheck) &&
                        Resolve(library, "gtk_message_dialog_new", gtk.MessageDialogNew) &&
                        Resolve(library, "gtk_window_set_title", gtk.SetTitle) &&
                        Resolve(library, "gtk_window_set_icon", gtk.SetIcon) &&
                        Resolve(library, "gtk_window_set_position", gtk.SetPosition) &&
                        Resolve(library, "gtk_image_new_from_icon_name", gtk.ImageFromIconName) &&
                        Resolve(library, "gtk_message_dialog_set_image", gtk.SetImage) &&
                        Resolve(library, "gtk_widget_show", gtk.Show) &&
                        Resolve(library, "gtk_dialog_run", gtk.Run) &&
                        Resolve(library, "gtk_widget_destroy", gtk.Destroy) &&
                        Resolve(library, "gtk_events_pending", gtk.EventsPending) &&
                        Resolve(library, "gtk_main_iteration", gtk.MainIteration) &&
                        Resolve(library, "gdk_pixbuf_loader_new", gtk.LoaderNew) &&
                        Resolve(library, "gdk_pixbuf_loader_write", gtk.LoaderWrite) &&
                        Resolve(library, "gdk_pixbuf_loader_close", gtk.LoaderClose) &&
                        Resolve(library, "gdk_pixbuf_loader_get_pixbuf", gtk.LoaderPixbuf) &&
                        Resolve(library, "g_object_unref", gtk.Unref) &&
                        Resolve(library, "g_utf8_make_valid", gtk.MakeValid) &&
                        Resolve(library, "g_free", gtk.Free);
  if (!complete || !gtk.InitCheck(nullptr, nullptr))
    return std::nullopt;
  return gtk;
}

GtkMessageType MessageType(UINT style) {
  switch (style & MB_ICONMASK) {
  case MB_ICONERROR:
    return GTK_MESSAGE_ERROR;
  case MB_ICONQUESTION:
    return GTK_MESSAGE_QUESTION;
  case MB_ICONWARNING:
    return GTK_MESSAGE_WARNING;
  case MB_ICONINFORMATION:
    return GTK_MESSAGE_INFO;
  default:
    return GTK_MESSAGE_OTHER;
  }
}

const char *IconName(GtkMessageType type) {
  switch (type) {
  case GTK_MESSAGE_ERROR:
    return "dialog-error";
  case GTK_MESSAGE_QUESTION:
    return "dialog-question";
  case GTK_MESSAGE_WARNING:
    return "dialog-warning";
  case GTK_MESSAGE_INFO:
    return "dialog-information";
  default:
    return nullptr;
  }
}

// GTK 3 no longer draws the icon of the message type by itself, so the box
// is given it as its image.
void SetStyleIcon(const TGtk &gtk, GtkWidget *dialog, GtkMessageType type) {
  const char *name = IconName(type);
  if (name == nullptr)
    return;
  GtkWidget *image = gtk.ImageFromIconName(name, GTK_ICON_SIZE_DIALOG);
  gtk.SetImage(reinterpret_cast<GtkMessageDialog *>(dialog), image);
  gtk.Show(image);
}

void SetApplicationIcon(const TGtk &gtk, GtkWindow *window) {
  const auto icon = FindResourceBytes("MAINICON", TResourceType::Icon);
  if (!icon)
    return;
  GdkPixbufLoader *loader = gtk.LoaderNew();
  if (gtk.LoaderWrite(loader, reinterpret_cast<const guchar *>(icon->data()), icon->size(), nullptr) &&
      gtk.LoaderClose(loader, nullptr))
    if (GdkPixbuf *pixbuf = gtk.LoaderPixbuf(loader))
      gtk.SetIcon(window, pixbuf);
  gtk.Unref(loader);
}

void ShowDialog(const TGtk &gtk, const char *text, const char *caption, UINT style) {
  // GTK shows only UTF-8; bytes that are not are shown as replacement marks.
  gchar *validText = gtk.MakeValid(text, -1);
  gchar *validCaption = gtk.MakeValid(caption, -1);
  const GtkMessageType type = MessageType(style);
  GtkWidget *dialog = gtk.MessageDialogNew(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", validText);
  SetStyleIcon(gtk, dialog, type);
  auto *window = reinterpret_cast<GtkWindow *>(dialog);
  gtk.SetTitle(window, validCaption);
  gtk.SetPosition(window, GTK_WIN_POS_CENTER);
  SetApplicationIcon(gtk, window);
  gtk.Run(reinterpret_cast<GtkDialog *>(dialog));
  gtk.Destroy(dialog);
  while (gtk.EventsPending())
    gtk.MainIteration();
  gtk.Free(validCaption);
  gtk.Free(validText);
}

// A signal's disposition for as long as the object lives; the one before is
// restored after.
class TSignalDisposition {
public:
  TSignalDisposition(int signal, sighandler_t handler) : FSignal(signal) {
    struct sigaction replacement {};
    replacement.sa_handler = handler;
    FReplaced = sigaction(signal, &replacement, &FPrevious) == 0;
  }
  ~TSignalDisposition() {
    if (FReplaced)
      sigaction(FSignal, &FPrevious, nullptr);
  }
  TSignalDisposition(const TSignalDisposition &) = delete;
  TSignalDisposition &operator=(const TSignalDisposition &) = delete;

private:
  int FSignal;
  struct sigaction FPrevious {};
  bool FReplaced = false;
};

// How the process that shows a box ends: the box was closed, or none could be shown.
constexpr int BoxClosed = 0;
constexpr int NoBox = 1;

[[noreturn]] void ShowBoxAndEnd(const char *text, const char *caption, UINT style) {
  const std::optional<TGtk> gtk = LoadGtk();
  if (!gtk)
    _exit(NoBox);
  ShowDialog(*gtk, text, caption, style);
  _exit(BoxClosed);
}

// The box is shown by a child process, forked before GTK is loaded, and the
// utility waits for it. GTK ends the process that shows it when its display
// goes (GDK's X I/O error handler calls exit(1), Wayland's likewise), and no
// handler of ours could return from there into GTK's broken state; a handler
// that does not return would have to jump out of the toolkit's own frames.
// The child takes that end with it, and the utility learns from the child's
// status whether the box was seen through to its closing. GTK never enters
// the utility's own process, so a run shows the same text, whether GTK is
// there or not.
//
// A launcher may have left SIGCHLD ignored, which exec keeps: the kernel would
// then reap the child itself and the wait would fail, counting a box that was
// seen and closed as none. The default holds while the child lives.
bool ShowBoxInChild(const char *text, const char *caption, UINT style) {
  const TSignalDisposition childrenAwaited(SIGCHLD, SIG_DFL);
  std::fflush(nullptr); // nothing buffered may be written twice
  const pid_t child = fork();
  if (child == 0)
    ShowBoxAndEnd(text, caption, style);
  if (child < 0)
    return false;
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR)
      return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == BoxClosed;
}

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

// The length of the valid UTF-8 character of two or more bytes at `c`, or 0.
// It reads no further than the first byte that does not fit, so never past
// the text's NUL.
std::size_t Utf8Length(const unsigned char *c) {
  for (const TUtf8Start &start : Utf8Starts) {
    if (c[0] < start.FirstLow || c[0] > start.FirstHigh)
      continue;
    if (c[1] < start.SecondLow || c[1] > start.SecondHigh)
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
TTerminalCharacter TerminalCharacterAt(const unsigned char *c) {
  if (*c < 0x80)
    return {1, *c < 0x20 || *c == 0x7f || *c == '\\'};
  const std::size_t length = Utf8Length(c);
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
  void Shown(const char *text) {
    const auto *next = reinterpret_cast<const unsigned char *>(text);
    while (*next != '\0')
      next += FOnTerminal ? ShownOnTerminal(next) : Kept(next, 1);
  }

  void Raw(char c) {
    if (FUsed == sizeof FBuffer)
      Flush();
    FBuffer[FUsed++] = c;
  }

private:
  std::size_t ShownOnTerminal(const unsigned char *c) {
    const TTerminalCharacter character = TerminalCharacterAt(c);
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

// "caption: text" on a line of its own. On a terminal a control byte in the
// text (a folder's name may hold an ESC) would rewrite what the user sees,
// so there it is spelled out; a file or a pipe receives every byte as it is.
void WriteNoticeLine(const char *text, const char *caption) {
  TErrorWriter writer(isatty(STDERR_FILENO) == 1);
  writer.Shown(caption);
  writer.Raw(':');
  writer.Raw(' ');
  writer.Shown(text);
  writer.Raw('\n');
}

// The line is the run's last word: every box is followed by the exit, never
// by a start, so a reader that has gone may cost the text but not the exit
// status. SIGPIPE is ignored for this write only.
void WriteToStandardError(const char *text, const char *caption) {
  const TSignalDisposition readerMayHaveGone(SIGPIPE, SIG_IGN);
  WriteNoticeLine(text, caption);
}

} // namespace

int MessageBoxA(HWND, const char *text, const char *caption, UINT style) noexcept {
  const char *shownText = text != nullptr ? text : "";
  const char *shownCaption = caption != nullptr ? caption : "Error";
  if (ShowBoxInChild(shownText, shownCaption, style))
    return IDOK;
  WriteToStandardError(shownText, shownCaption);
  return 0;
}
