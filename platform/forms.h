#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "properties.h"

struct TFont {
  std::string Charset = "DEFAULT_CHARSET";
  std::string Color = "clWindowText";
  long long Height = -11;
  std::string Name = "MS Sans Serif";
  std::vector<std::string> Style;
};

// A form, built from the form description that is linked in under its class
// name in capitals. It has no window of its own in this layer: nothing here
// ever shows a form, so its properties only keep what the description says.
class TForm : public TComponent {
public:
  // `published` names the fields and methods that the description may refer
  // to; they are bound while it is read, during this construction.
  TForm(TComponent *Owner, std::string_view className, const TPublishedMembers &published);

  void SetProperty(std::string_view name, const TPropertyValue &value) override;

  long long Left = 0;
  long long Top = 0;
  long long ClientWidth = 0;
  long long ClientHeight = 0;
  std::string BorderStyle = "bsSizeable";
  std::vector<std::string> BorderIcons{"biSystemMenu", "biMinimize", "biMaximize"};
  std::string Caption;
  std::string Color = "clBtnFace";
  TFont Font;
  std::span<const std::byte> Icon;
  bool OldCreateOrder = false;
  long long PixelsPerInch = 96;
  long long TextHeight = 13;
  std::string Position = "poDesigned";
  bool Visible = false;
};
