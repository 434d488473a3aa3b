#include "form_icon.h"

// The resource is the file, linked in as it stands.
std::vector<std::byte> FormIconOf(const std::vector<std::byte> &iconFile) { return iconFile; }
