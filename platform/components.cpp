#include "components.h"

#include <algorithm>

#include "exceptions.h"

TComponent::TComponent(TComponent *Owner) : FOwner(Owner) {
  if (FOwner != nullptr)
    FOwner->FComponents.push_back(this);
}

TComponent::~TComponent() {
  // Children may still refer to earlier siblings, so the last one made goes first.
  while (!FComponents.empty())
    delete FComponents.back();
  if (FOwner != nullptr)
    std::erase(FOwner->FComponents, this);
}

void TComponent::SetProperty(std::string_view name, const TPropertyValue &) {
  throw EReadError("Property " + std::string(name) + " does not exist");
}
