#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TPropertyValue;

class TObject {
public:
  TObject() = default;
  TObject(const TObject &) = delete;
  TObject &operator=(const TObject &) = delete;
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject *Sender)>;

// A component belongs to its owner, which frees it when it goes itself.
class TComponent : public TObject {
public:
  explicit TComponent(TComponent *Owner);
  ~TComponent() override;

  TComponent *Owner() const { return FOwner; }
  const std::vector<TComponent *> &Components() const { return FComponents; }

  // Sets a published property from a form description; raises EReadError
  // when the class has no such property or the value does not fit it.
  virtual void SetProperty(std::string_view name, const TPropertyValue &value);

  std::string Name;

private:
  TComponent *FOwner;
  std::vector<TComponent *> FComponents;
};
