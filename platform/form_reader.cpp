#include "form_reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>
#include <utility>

#include "resources.h"
#include "timer.h"

namespace {

struct TObjectDescription {
  std::string Name;
  std::string ClassName;
  std::vector<std::pair<std::string, TPropertyValue::TValue>> Properties;
  std::vector<TObjectDescription> Children;
};

// The component classes that a form description may name. The new component
// belongs to its owner.
TComponent *CreateComponent(std::string_view className, TComponent *owner) {
  if (className == "TTimer")
    return new TTimer(owner);
  throw EClassNotFound("Class " + std::string(className) + " not found");
}

// Reads the text form: objects, their properties and the objects they hold.
class TFormParser {
public:
  TFormParser(std::string_view text, std::string_view source) : FText(text), FSource(source) {}

  TObjectDescription ParseRoot() {
    TObjectDescription root = ParseObject();
    SkipBlanks();
    if (FPosition != FText.size())
      Fail("end of description");
    return root;
  }

private:
  TObjectDescription ParseObject() {
    ExpectWord("object");
    TObjectDescription object;
    object.Name = Identifier();
    ExpectSymbol(':');
    object.ClassName = Identifier();
    while (PeekIdentifierStart() && !AtWord("object") && !AtWord("end")) {
      std::string property = Identifier();
      ExpectSymbol('=');
      object.Properties.emplace_back(std::move(property), Value());
    }
    while (AtWord("object"))
      object.Children.push_back(ParseObject());
    ExpectWord("end");
    return object;
  }

  TPropertyValue::TValue Value() {
    SkipBlanks();
    if (AtSymbol('\''))
      return QuotedString();
    if (AtSymbol('['))
      return Set();
    if (AtSymbol('-') || (FPosition < FText.size() && std::isdigit(static_cast<unsigned char>(FText[FPosition]))))
      return Integer();
    return TPropertyValue::TIdent{Identifier()};
  }

  long long Integer() {
    long long value = 0;
    const char *begin = FText.data() + FPosition;
    const auto [end, error] = std::from_chars(begin, FText.data() + FText.size(), value);
    if (error != std::errc())
      Fail("number");
    FPosition += static_cast<std::size_t>(end - begin);
    return value;
  }

  std::string QuotedString() {
    ExpectSymbol('\'');
    std::string value;
    for (;;) {
      if (FPosition >= FText.size() || FText[FPosition] == '\n')
        Fail("closing quote");
      const char c = FText[FPosition++];
      if (c != '\'')
        value += c;
      else if (FPosition < FText.size() && FText[FPosition] == '\'')
        value += FText[FPosition++];
      else
        return value;
    }
  }

  TPropertyValue::TSet Set() {
    ExpectSymbol('[');
    TPropertyValue::TSet set;
    if (!AtSymbol(']')) {
      set.push_back(Identifier());
      while (AtSymbol(',')) {
        ++FPosition;
        set.push_back(Identifier());
      }
    }
    ExpectSymbol(']');
    return set;
  }

  std::string Identifier() {
    if (!PeekIdentifierStart())
      Fail("name");
    const std::size_t start = FPosition;
    while (FPosition < FText.size() && IsIdentifierChar(FText[FPosition]))
      ++FPosition;
    return std::string(FText.substr(start, FPosition - start));
  }

  static bool IsIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

  bool PeekIdentifierStart() {
    SkipBlanks();
    return FPosition < FText.size() &&
           (std::isalpha(static_cast<unsigned char>(FText[FPosition])) || FText[FPosition] == '_');
  }

  bool AtWord(std::string_view word) {
    SkipBlanks();
    const std::size_t end = FPosition + word.size();
    return FText.substr(FPosition, word.size()) == word && (end == FText.size() || !IsIdentifierChar(FText[end]));
  }

  bool AtSymbol(char symbol) {
    SkipBlanks();
    return FPosition < FText.size() && FText[FPosition] == symbol;
  }

  void ExpectWord(std::string_view word) {
    if (!AtWord(word))
      Fail("'" + std::string(word) + "'");
    FPosition += word.size();
  }

  void ExpectSymbol(char symbol) {
    if (!AtSymbol(symbol))
      Fail(std::string("'") + symbol + "'");
    ++FPosition;
  }

  void SkipBlanks() {
    while (FPosition < FText.size() && std::isspace(static_cast<unsigned char>(FText[FPosition])))
      ++FPosition;
  }

  [[noreturn]] void Fail(const std::string &expected) const {
    const auto line = 1 + std::count(FText.begin(), FText.begin() + static_cast<std::ptrdiff_t>(FPosition), '\n');
    throw EReadError("Invalid form description " + std::string(FSource) + ", line " + std::to_string(line) + ": " +
                     expected + " expected");
  }

  std::string_view FText;
  std::string_view FSource;
  std::size_t FPosition = 0;
};

void SetProperties(TComponent &component, const TObjectDescription &object, const TPublishedMembers &published) {
  for (const auto &[name, value] : object.Properties) {
    try {
      component.SetProperty(name, TPropertyValue(value, published));
    } catch (const EReadError &error) {
      throw EReadError("Error reading " + object.Name + "." + name + ": " + error.Message);
    }
  }
}

void BindField(const TComponent &root, const TObjectDescription &child, TComponent *component,
               const TPublishedMembers &published) {
  for (const TPublishedMember &member : published)
    if (member.Name == child.Name && member.BindField) {
      if (!member.BindField(component))
        throw EReadError("Field " + root.Name + "." + child.Name + " is not a " + child.ClassName);
      return;
    }
  throw EReadError("Field " + root.Name + "." + child.Name + " does not exist");
}

} // namespace

void ReadComponent(TComponent &root, std::string_view className, std::string_view text, std::string_view source,
                   const TPublishedMembers &published) {
  const TObjectDescription description = TFormParser(text, source).ParseRoot();
  if (description.ClassName != className)
    throw EReadError("Form description " + std::string(source) + " is for " + description.ClassName + ", not " +
                     std::string(className));
  root.Name = description.Name;
  SetProperties(root, description, published);
  for (const TObjectDescription &child : description.Children) {
    TComponent *component = CreateComponent(child.ClassName, &root);
    component->Name = child.Name;
    BindField(root, child, component, published);
    SetProperties(*component, child, published);
  }
}

void ReadComponentResource(TComponent &root, std::string_view className, const TPublishedMembers &published) {
  std::string resourceName(className);
  for (char &c : resourceName)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto resource = FindResourceBytes(resourceName, TResourceType::FormData);
  if (!resource)
    throw EResNotFound("Resource " + resourceName + " not found");
  const std::string_view text(reinterpret_cast<const char *>(resource->data()), resource->size());
  ReadComponent(root, className, text, resourceName, published);
}
