#include <windows.h>

// The start-up of a Windows GUI program: the utility takes nothing from its
// command line, and the process's start-up information carries no show state.
int main() {
  char noArguments[] = "";
  return WinMain(nullptr, nullptr, noArguments, SW_SHOWDEFAULT);
}
