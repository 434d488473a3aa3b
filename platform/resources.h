#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

// The bytes of a resource linked into the executable, found by its name.
std::optional<std::span<const std::byte>> FindResource(std::string_view name);
