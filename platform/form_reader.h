#pragma once

#include <string_view>

#include "properties.h"

// Builds `root` from a text form description: sets its properties, creates
// the components it holds (owned by `root`), hands each to the published
// field of its name and binds events to published methods, all in the order
// of the description. `source` names the description in error messages.
void ReadComponent(TComponent &root, std::string_view className, std::string_view text, std::string_view source,
                   const TPublishedMembers &published);

// The same, from the resource named after the class in capitals.
void ReadComponentResource(TComponent &root, std::string_view className, const TPublishedMembers &published);
