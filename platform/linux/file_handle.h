#pragma once

#include <windows.h>

// The descriptor behind a handle that CreateFileA gave.
int DescriptorOf(HANDLE handle);
