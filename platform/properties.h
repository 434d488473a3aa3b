#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "components.h"
#include "exceptions.h"

// A member that a form class publishes to its form description: a field that
// receives the component of that name, or a method that an event is bound to.
struct TPublishedMember {
  std::string Name;
  std::function<bool(TComponent *)> BindField; // false when the class does not fit
  TNotifyEvent Method;
};

using TPublishedMembers = std::vector<TPublishedMember>;

template <class TComponentClass> TPublishedMember PublishedField(std::string name, TComponentClass *&field) {
  return {std::move(name),
          [&field](TComponent *component) {
            field = dynamic_cast<TComponentClass *>(component);
            return field != nullptr;
          },
          {}};
}

inline TPublishedMember PublishedMethod(std::string name, TNotifyEvent method) {
  return {std::move(name), {}, std::move(method)};
}

// A property value as a form description writes it: a number, a quoted
// string, an identifier or a set of identifiers.
class TPropertyValue {
public:
  struct TIdent {
    std::string Name;
  };
  using TSet = std::vector<std::string>;
  using TValue = std::variant<long long, std::string, TIdent, TSet>;

  TPropertyValue(TValue value, const TPublishedMembers &methods) : FValue(std::move(value)), FMethods(methods) {}

  long long AsInteger() const { return Get<long long>(); }
  const std::string &AsString() const { return Get<std::string>(); }
  bool AsBoolean() const { return AsIdentOf({"False", "True"}) == "True"; }
  const std::string &AsIdentOf(std::initializer_list<std::string_view> allowed) const;
  const TSet &AsSetOf(std::initializer_list<std::string_view> allowed) const;
  // The published method that the identifier names.
  TNotifyEvent AsMethod() const;

private:
  template <class T> const T &Get() const {
    if (const T *value = std::get_if<T>(&FValue))
      return *value;
    throw EReadError("Invalid property value");
  }

  TValue FValue;
  const TPublishedMembers &FMethods;
};

// One entry of a class's table of published properties.
template <class TComponentClass> struct TPublishedProperty {
  std::string_view Name;
  void (*Set)(TComponentClass &, const TPropertyValue &);
};

template <class TComponentClass>
void SetPublishedProperty(TComponentClass &component, std::span<const TPublishedProperty<TComponentClass>> table,
                          std::string_view name, const TPropertyValue &value) {
  for (const auto &property : table)
    if (property.Name == name)
      return property.Set(component, value);
  component.TComponent::SetProperty(name, value);
}
