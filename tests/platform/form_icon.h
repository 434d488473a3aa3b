#pragma once

#include <cstddef>
#include <vector>

// What a form holds of an icon file, as its target keeps icons: on Linux the
// file itself, on Windows the directory of its icon group resource.
std::vector<std::byte> FormIconOf(const std::vector<std::byte> &iconFile);
