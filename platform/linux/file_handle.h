#pragma once

#include <windows.h>

// What a HANDLE of the stand-in's CreateFileA is: the descriptor of the open
// file, which every call on the handle works through.
struct TFileHandle {
  int Descriptor = -1;
};

inline int DescriptorOf(HANDLE handle) { return static_cast<TFileHandle *>(handle)->Descriptor; }
