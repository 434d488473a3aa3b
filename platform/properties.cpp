#include "properties.h"

#include <algorithm>

namespace {

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), name) != allowed.end();
}

} // namespace

const std::string &TPropertyValue::AsIdentOf(std::initializer_list<std::string_view> allowed) const {
  const std::string &name = Get<TIdent>().Name;
  if (!IsOneOf(name, allowed))
    throw EReadError("Invalid property value " + name);
  return name;
}

const TPropertyValue::TSet &TPropertyValue::AsSetOf(std::initializer_list<std::string_view> allowed) const {
  const TSet &set = Get<TSet>();
  for (const std::string &name : set)
    if (!IsOneOf(name, allowed))
      throw EReadError("Invalid property value " + name);
  return set;
}

TNotifyEvent TPropertyValue::AsMethod() const {
  const std::string &name = Get<TIdent>().Name;
  for (const TPublishedMember &member : FMethods)
    if (member.Name == name && member.Method)
      return member.Method;
  throw EReadError("Method " + name + " does not exist");
}
