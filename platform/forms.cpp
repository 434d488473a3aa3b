#include "forms.h"

#include <array>

#include "form_reader.h"
#include "resources.h"

namespace {

using TProperty = TPublishedProperty<TForm>;
using TValue = TPropertyValue;

const std::array<TProperty, 19> FormProperties{{
    {"Left", [](TForm &f, const TValue &v) { f.Left = v.AsInteger(); }},
    {"Top", [](TForm &f, const TValue &v) { f.Top = v.AsInteger(); }},
    {"ClientWidth", [](TForm &f, const TValue &v) { f.ClientWidth = v.AsInteger(); }},
    {"ClientHeight", [](TForm &f, const TValue &v) { f.ClientHeight = v.AsInteger(); }},
    {"BorderStyle",
     [](TForm &f, const TValue &v) {
       f.BorderStyle = v.AsIdentOf({"bsNone", "bsSingle", "bsSizeable", "bsDialog", "bsToolWindow", "bsSizeToolWin"});
     }},
    {"BorderIcons",
     [](TForm &f, const TValue &v) {
       f.BorderIcons = v.AsSetOf({"biSystemMenu", "biMinimize", "biMaximize", "biHelp"});
     }},
    {"Caption", [](TForm &f, const TValue &v) { f.Caption = v.AsString(); }},
    {"Color",
     [](TForm &f, const TValue &v) {
       f.Color = v.AsIdentOf({"clBtnFace", "clWindow", "clWhite"});
     }},
    {"Font.Charset",
     [](TForm &f, const TValue &v) {
       f.Font.Charset = v.AsIdentOf({"DEFAULT_CHARSET", "ANSI_CHARSET"});
     }},
    {"Font.Color",
     [](TForm &f, const TValue &v) {
       f.Font.Color = v.AsIdentOf({"clWindowText", "clBlack"});
     }},
    {"Font.Height", [](TForm &f, const TValue &v) { f.Font.Height = v.AsInteger(); }},
    {"Font.Name", [](TForm &f, const TValue &v) { f.Font.Name = v.AsString(); }},
    {"Font.Style",
     [](TForm &f, const TValue &v) {
       f.Font.Style = v.AsSetOf({"fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"});
     }},
    {"Icon",
     [](TForm &f, const TValue &v) {
       const std::string &name = v.AsIdentOf({"MAINICON"});
       const auto icon = FindResourceBytes(name, TResourceType::Icon);
       if (!icon)
         throw EReadError("Icon " + name + " not found");
       f.Icon = *icon;
     }},
    {"OldCreateOrder", [](TForm &f, const TValue &v) { f.OldCreateOrder = v.AsBoolean(); }},
    {"PixelsPerInch", [](TForm &f, const TValue &v) { f.PixelsPerInch = v.AsInteger(); }},
    {"TextHeight", [](TForm &f, const TValue &v) { f.TextHeight = v.AsInteger(); }},
    {"Position",
     [](TForm &f, const TValue &v) {
       f.Position = v.AsIdentOf({"poDesigned", "poScreenCenter", "poDefault"});
     }},
    {"Visible", [](TForm &f, const TValue &v) { f.Visible = v.AsBoolean(); }},
}};

} // namespace

TForm::TForm(TComponent *Owner, std::string_view className, const TPublishedMembers &published) : TComponent(Owner) {
  ReadComponentResource(*this, className, published);
}

void TForm::SetProperty(std::string_view name, const TPropertyValue &value) {
  SetPublishedProperty<TForm>(*this, FormProperties, name, value);
}
