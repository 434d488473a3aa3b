#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

// What a resource holds: a form description (RCDATA on Windows) or an icon
// group.
enum class TResourceType { FormData, Icon };

// The bytes of a resource linked into the executable, found by its name.
std::optional<std::span<const std::byte>> FindResourceBytes(std::string_view name, TResourceType type);
