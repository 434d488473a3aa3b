#include "application.h"

#include <cstddef>
#include <string_view>

#include "standard_error.h"

// This layer has no windows, so the title is only the error box's caption,
// and is kept with the box.

namespace {

// The text of the application window, which this layer does not have. Like a
// window's text it holds up to 255 characters, and it is set before the
// title, without allocating, so that the error box for memory that ran out
// while the title was set still bears it.
char ApplicationWindowText[256] = "";

} // namespace

void TApplication::SetTitle(const char *title) {
  const std::size_t length = std::string_view(title).copy(ApplicationWindowText, sizeof ApplicationWindowText - 1);
  ApplicationWindowText[length] = '\0';
  FTitle = title;
}

void TApplication::ShowErrorBox(const char *text) noexcept {
  if (MessageBoxA(nullptr, text, ApplicationWindowText, MB_ICONERROR | MB_OK) == 0)
    WriteLineToStandardError(ApplicationWindowText, text);
}
