#pragma once

namespace Rtl {

// The runtime library numbers its errors its own way, not as Linux does.
inline constexpr int ErrNoEntry = 2;     // no such file or directory
inline constexpr int ErrHeld = 5;        // permission denied: another process holds the file
inline constexpr int ErrNoMemory = 8;    // not enough memory
inline constexpr int ErrInvalid = 19;    // invalid argument
inline constexpr int ErrArgTooBig = 20;  // argument list too big
inline constexpr int ErrExecFormat = 21; // exec format error
inline constexpr int ErrAgain = 42;      // resource temporarily unavailable

inline constexpr int P_OVERLAY = 2;

// Starts `path` as a separate process with the arguments up to the null
// pointer, handing on the environment, the current directory and every
// inheritable descriptor, and with P_OVERLAY ends this process with status 0
// instead of returning. On failure returns -1 and leaves the runtime
// library's error number in errno.
int spawnl(int mode, const char *path, const char *arg0, ...) __attribute__((sentinel));

} // namespace Rtl
