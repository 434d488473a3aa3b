#pragma once

// The Win32 calls and names that the utility and the layer are written
// against, standing in for the system's own header. Only what they use is
// here, and each behaves as the utility relies on it on Windows.
#include "fileapi.h"
#include "winbase.h"
#include "windef.h"
#include "winerror.h"
#include "winnls.h"
#include "winuser.h"
