#pragma once

// "caption: text" on a line of its own on standard error, as GetStdHandle's
// handle receives it: the error box's text where no box can be shown.
void WriteLineToStandardError(const char *caption, const char *text) noexcept;
