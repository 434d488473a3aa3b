#include <windows.h>

#include <string>

#include "resources.h"

// The executable's own PE resources, as the resource compiler wrote them.
std::optional<std::span<const std::byte>> FindResourceBytes(std::string_view name, TResourceType type) {
  const std::string resourceName(name);
  const HRSRC resource =
      FindResourceA(nullptr, resourceName.c_str(), type == TResourceType::Icon ? RT_GROUP_ICON : RT_RCDATA);
  if (resource == nullptr)
    return std::nullopt;
  const HGLOBAL loaded = LoadResource(nullptr, resource);
  const void *data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr)
    return std::nullopt;
  return std::span(static_cast<const std::byte *>(data), SizeofResource(nullptr, resource));
}
