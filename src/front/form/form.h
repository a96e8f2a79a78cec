// A Qt Designer panel file as a window without Qt needs it: the widget tree with its
// properties and style rules, and the box layout that places it. Plain C++: the reading of
// the XML is the window's (XmlLite on Windows); this part is tested on every system.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmar {

struct FormRect {
  int x = 0, y = 0, w = 0, h = 0;
};

struct FormLayout;

struct FormWidget {
  std::wstring cls, name;
  std::map<std::wstring, std::wstring> props;   // property name -> its value as text
  std::map<std::wstring, std::wstring> style;   // style declarations that apply to it
  std::vector<std::wstring> columns;            // a table's column headers
  std::unique_ptr<FormLayout> layout;
  FormRect rect;                                // placed by LayOut, in window pixels

  std::wstring Prop(const wchar_t* key) const {
    auto it = props.find(key);
    return it == props.end() ? std::wstring() : it->second;
  }
  bool Flag(const wchar_t* key) const { return Prop(key) == L"true"; }
  // A style length ("12pt", "34px") as a number, or `fallback`.
  double StyleNumber(const wchar_t* key, double fallback) const;
};

struct FormItem {
  std::unique_ptr<FormWidget> widget;  // one of the three
  std::unique_ptr<FormLayout> layout;
  bool spacer = false;
  bool vertical = false;  // a spacer's orientation
};

struct FormLayout {
  bool vertical = true;
  int spacing = -1;  // -1: the default
  std::vector<FormItem> items;
};

// The file as a plain element tree, as an XML reader gives it.
struct FormElement {
  std::wstring name, text;
  std::map<std::wstring, std::wstring> attrs;
  std::vector<FormElement> children;
  const FormElement* Child(const wchar_t* n) const {
    for (const FormElement& c : children)
      if (c.name == n) return &c;
    return nullptr;
  }
};

// The panel of a document element (<ui>) with its style rules applied; null with `error`
// set when it holds no panel. `source` names the file in the error.
std::unique_ptr<FormWidget> BuildForm(const FormElement& doc, const std::string& source, std::string* error);

// The root's style sheet: rules whose selector is a class ("QProgressBar") or one widget
// ("QLabel#MAIN_MESSAGE") apply, then each widget's own sheet.
void ApplyStyleSheet(FormWidget& root);

// Calls `f` on every widget of the tree, parents before children, with the frame (group)
// that holds it, if any.
void ForEachWidget(FormWidget& root, const std::function<void(FormWidget&, FormWidget* frame)>& f);

struct FormSize {
  int w = 0, h = 0;
};

// Places the widgets of `root` inside a client area of `w` x `h` pixels. `measure` gives a
// control's natural size at the window's resolution (text extents); `available` is the width
// it may wrap to. Lengths in the file are at 96 dpi and are scaled by `scale`. Returns the
// size the panel needs at least; when the area is lower than that, the boxes that grow give
// up height first.
using FormMeasure = std::function<FormSize(const FormWidget&, int available)>;
FormSize LayOut(FormWidget& root, int w, int h, double scale, const FormMeasure& measure);

}  // namespace velmar
