#pragma once

#include <cerrno>
#include <cstddef>

namespace Rtl {

// How one of the system's reasons for refusing a start reads in the runtime
// library's numbering.
template <class TSystemError> struct TErrorTranslation {
  TSystemError System;
  int Runtime;
};

// The runtime library's number for `systemError`, or `otherwise` where the
// table has none.
template <class TSystemError, std::size_t Count>
int TranslateError(const TErrorTranslation<TSystemError> (&table)[Count], TSystemError systemError, int otherwise) {
  for (const TErrorTranslation<TSystemError> &translation : table)
    if (translation.System == systemError)
      return translation.Runtime;
  return otherwise;
}

// A failed start, as the runtime library reports it: -1, and the reason in
// errno.
inline int Fail(int runtimeError) {
  errno = runtimeError;
  return -1;
}

} // namespace Rtl
