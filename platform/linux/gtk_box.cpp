#include "gtk_box.h"

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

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
  const bool complete =
      Resolve(library, "gtk_init_check", gtk.InitCheck) &&
      Resolve(library, "gtk_message_dialog_new", gtk.MessageDialogNew) &&
      Resolve(library, "gtk_window_set_title", gtk.SetTitle) && Resolve(library, "gtk_window_set_icon", gtk.SetIcon) &&
      Resolve(library, "gtk_window_set_position", gtk.SetPosition) &&
      Resolve(library, "gtk_image_new_from_icon_name", gtk.ImageFromIconName) &&
      Resolve(library, "gtk_message_dialog_set_image", gtk.SetImage) && Resolve(library, "gtk_widget_show", gtk.Show) &&
      Resolve(library, "gtk_dialog_run", gtk.Run) && Resolve(library, "gtk_widget_destroy", gtk.Destroy) &&
      Resolve(library, "gtk_events_pending", gtk.EventsPending) &&
      Resolve(library, "gtk_main_iteration", gtk.MainIteration) &&
      Resolve(library, "gdk_pixbuf_loader_new", gtk.LoaderNew) &&
      Resolve(library, "gdk_pixbuf_loader_write", gtk.LoaderWrite) &&
      Resolve(library, "gdk_pixbuf_loader_close", gtk.LoaderClose) &&
      Resolve(library, "gdk_pixbuf_loader_get_pixbuf", gtk.LoaderPixbuf) &&
      Resolve(library, "g_object_unref", gtk.Unref) && Resolve(library, "g_utf8_make_valid", gtk.MakeValid) &&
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

} // namespace

bool ShowGtkBox(const char *text, const char *caption, UINT style) {
  const std::optional<TGtk> gtk = LoadGtk();
  if (!gtk)
    return false;
  ShowDialog(*gtk, text, caption, style);
  return true;
}

namespace {

// The value of the environment variable `name`; null where it is unset or
// empty.
const char *ValueOf(const char *name) {
  const char *value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

bool Exists(const std::string &path) {
  struct stat entry {};
  return stat(path.c_str(), &entry) == 0;
}

// Wayland's client library connects to the socket that WAYLAND_DISPLAY
// names ("wayland-0" where it names none), relative to XDG_RUNTIME_DIR but
// for an absolute path, or to the one handed over in WAYLAND_SOCKET.
bool WaylandSocketMayBeThere() {
  if (ValueOf("WAYLAND_SOCKET") != nullptr)
    return true;
  const char *named = ValueOf("WAYLAND_DISPLAY");
  const std::string name = named != nullptr ? named : "wayland-0";
  if (name.front() == '/')
    return Exists(name);
  const char *runtime = ValueOf("XDG_RUNTIME_DIR");
  return runtime != nullptr && Exists(std::string(runtime) + '/' + name);
}

} // namespace

// Xlib opens no display where DISPLAY names none. A backend chosen by
// GDK_BACKEND (broadway, a list) is left for GTK to try, as is any display
// that is named: whether it can be reached, only a connection tells, and GTK
// makes its own.
bool GtkMayFindADisplay() {
  return ValueOf("GDK_BACKEND") != nullptr || ValueOf("DISPLAY") != nullptr || WaylandSocketMayBeThere();
}
