/*
 * Turns the element tree of a Qt Designer panel into a tree of widgets and gives those widgets
 * pixel rectangles. Reading comes first: widgets and layouts are read by two functions that call
 * each other, then the root's style sheet is spread over the finished tree. Placing works on that
 * tree in two directions: sizes are gathered from the innermost items outwards, then areas are
 * handed down from the root. It changes only the rectangles, so the same tree can be laid out
 * again for another window size or scale.
 */
#include "front/form/form.h"

#include <algorithm>
#include <cmath>
#include <cwchar>

namespace velmar {
namespace {

std::wstring Trim(const std::wstring& s) {
  size_t a = s.find_first_not_of(L" \t\r\n"), b = s.find_last_not_of(L" \t\r\n");
  return a == std::wstring::npos ? std::wstring() : s.substr(a, b - a + 1);
}

// "key: value; key: value" into `out`, later keys replacing earlier ones.
void ParseDeclarations(const std::wstring& text, std::map<std::wstring, std::wstring>& out) {
  // The split is at the first colon, so a value may hold colons itself. Pieces without a colon,
  // such as the empty one after a final semicolon, are dropped.
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(L';', at);
    if (end == std::wstring::npos) end = text.size();
    std::wstring d = text.substr(at, end - at);
    size_t colon = d.find(L':');
    if (colon != std::wstring::npos) out[Trim(d.substr(0, colon))] = Trim(d.substr(colon + 1));
    at = end + 1;
  }
}

// A property's value element as text: sizes and rectangles as numbers with spaces between.
std::wstring ValueText(const FormElement& value) {
  // Width comes before height, and a missing child counts as 0: Hint scans minimumSize back in
  // this order.
  if (value.name == L"size") {
    const FormElement *w = value.Child(L"width"), *h = value.Child(L"height");
    return (w ? w->text : L"0") + L" " + (h ? h->text : L"0");
  }
  if (value.name == L"rect") {
    std::wstring t;
    for (const wchar_t* k : {L"x", L"y", L"width", L"height"}) {
      const FormElement* e = value.Child(k);
      t += (t.empty() ? L"" : L" ") + (e ? e->text : L"0");
    }
    return t;
  }
  return value.text;
}

// Declared ahead because widgets hold layouts and layouts hold widgets.
std::unique_ptr<FormLayout> ReadLayout(const FormElement& e);

std::unique_ptr<FormWidget> ReadWidget(const FormElement& e) {
  auto w = std::make_unique<FormWidget>();
  auto cls = e.attrs.find(L"class"), name = e.attrs.find(L"name");
  if (cls != e.attrs.end()) w->cls = cls->second;
  if (name != e.attrs.end()) w->name = name->second;
  for (const FormElement& c : e.children) {
    if (c.name == L"property") {
      auto key = c.attrs.find(L"name");
      if (key != c.attrs.end() && !c.children.empty()) w->props[key->second] = ValueText(c.children.front());
    } else if (c.name == L"layout") {
      w->layout = ReadLayout(c);
    } else if (c.name == L"column") {
      std::wstring header;
      for (const FormElement& p : c.children) {
        auto key = p.attrs.find(L"name");
        if (p.name == L"property" && key != p.attrs.end() && key->second == L"text" && !p.children.empty())
          header = ValueText(p.children.front());
      }
      // Pushed even when no text was found, so that a header's index stays its column's number.
      w->columns.push_back(header);
    }
  }
  return w;
}

std::unique_ptr<FormLayout> ReadLayout(const FormElement& e) {
  auto l = std::make_unique<FormLayout>();
  auto cls = e.attrs.find(L"class");
  // Everything except QHBoxLayout is stacked vertically, a layout without a class included.
  l->vertical = cls == e.attrs.end() || cls->second != L"QHBoxLayout";
  for (const FormElement& c : e.children) {
    if (c.name == L"property" && c.attrs.count(L"name") && c.attrs.at(L"name") == L"spacing" && !c.children.empty()) {
      l->spacing = static_cast<int>(std::wcstol(c.children.front().text.c_str(), nullptr, 10));
    } else if (c.name == L"item" && !c.children.empty()) {
      const FormElement& inner = c.children.front();
      FormItem item;
      if (inner.name == L"widget") {
        item.widget = ReadWidget(inner);
      } else if (inner.name == L"layout") {
        item.layout = ReadLayout(inner);
      } else if (inner.name == L"spacer") {
        item.spacer = true;
        for (const FormElement& p : inner.children)
          if (p.name == L"property" && !p.children.empty() && p.children.front().text == L"Qt::Vertical")
            item.vertical = true;
      } else {
        // An item with neither widget, layout nor spacer must not enter the list: Grows and Hint
        // take whatever is not a spacer or a layout to be a widget and dereference it.
        continue;
      }
      l->items.push_back(std::move(item));
    }
  }
  return l;
}

void ForEachIn(FormLayout& l, FormWidget* frame, const std::function<void(FormWidget&, FormWidget*)>& f);

void Visit(FormWidget& w, FormWidget* frame, const std::function<void(FormWidget&, FormWidget*)>& f) {
  f(w, frame);
  // A QFrame is the frame of what lies inside it, not of itself; a nested one takes over for its
  // own content.
  if (w.layout) ForEachIn(*w.layout, w.cls == L"QFrame" ? &w : frame, f);
}

void ForEachIn(FormLayout& l, FormWidget* frame, const std::function<void(FormWidget&, FormWidget*)>& f) {
  for (FormItem& item : l.items) {
    if (item.widget) Visit(*item.widget, frame, f);
    if (item.layout) ForEachIn(*item.layout, frame, f);
  }
}

}  // namespace

// States and descendants are the Qt window's business.
void ApplyStyleSheet(FormWidget& root) {
  // Kept apart so that a rule for one widget wins over a rule for its class, wherever the two
  // stand in the sheet.
  std::map<std::wstring, std::map<std::wstring, std::wstring>> byClass, byName;
  const std::wstring sheet = root.Prop(L"styleSheet");
  size_t at = 0;
  while (at < sheet.size()) {
    size_t open = sheet.find(L'{', at), close = sheet.find(L'}', at);
    if (open == std::wstring::npos || close == std::wstring::npos || close < open) break;
    std::wstring selectors = sheet.substr(at, open - at), body = sheet.substr(open + 1, close - open - 1);
    at = close + 1;
    size_t s = 0;
    // One selector list can feed both maps: "QLabel, QFrame#A" stores the body under class QLabel
    // and under name A. The last selector has no comma after it, so s ends one past the size and
    // stops the loop.
    while (s <= selectors.size()) {
      size_t comma = selectors.find(L',', s);
      if (comma == std::wstring::npos) comma = selectors.size();
      std::wstring sel = Trim(selectors.substr(s, comma - s));
      s = comma + 1;
      // The selector is already trimmed, so a space left in it means a descendant rule.
      if (sel.empty() || sel.find_first_of(L" :>") != std::wstring::npos) continue;
      size_t hash = sel.find(L'#');
      if (hash == std::wstring::npos) ParseDeclarations(body, byClass[sel]);
      else ParseDeclarations(body, byName[sel.substr(hash + 1)]);
    }
  }
  ForEachWidget(root, [&](FormWidget& w, FormWidget*) {
    if (byClass.count(w.cls)) w.style = byClass[w.cls];
    if (byName.count(w.name))
      for (auto& [k, v] : byName[w.name]) w.style[k] = v;
    // Applied last, so a widget's own sheet overrides both kinds of rule. The root is left out
    // because its sheet holds whole rules, not bare declarations.
    if (&w != &root) ParseDeclarations(w.Prop(L"styleSheet"), w.style);
  });
}

namespace {

// --- Layout ---

constexpr int kTopMargin = 11, kFrameMargin = 9, kDefaultSpacing = 6, kShrinkFloor = 60;

struct Placer {
  double scale;
  const FormMeasure& measure;

  // Rounds to the nearest pixel: at scale 1.25 a margin of 11 gives 13.75, so 14, and one of 9
  // gives 11.25, so 11.
  int Px(double v) const { return static_cast<int>(std::lround(v * scale)); }

  // Only an explicit "false" hides a widget. A hidden one takes neither room nor spacing, and its
  // rectangle stays as it was.
  static bool Shown(const FormItem& item) { return !item.widget || item.widget->Prop(L"visible") != L"false"; }

  bool Grows(const FormItem& item, bool vertical) const {
    if (item.spacer) return item.vertical == vertical;
    if (item.layout) return GrowsIn(*item.layout, vertical);
    const FormWidget& w = *item.widget;
    if (w.cls == L"QPlainTextEdit" || w.cls == L"QTableWidget") return true;
    if (w.layout && GrowsIn(*w.layout, vertical)) return true;
    return !vertical && (w.cls == L"QProgressBar" || w.cls == L"QFrame" ||
                         (w.cls == L"QLabel" && w.Flag(L"wordWrap")));
  }
  bool GrowsIn(const FormLayout& l, bool vertical) const {
    for (const FormItem& i : l.items)
      if (Shown(i) && Grows(i, vertical)) return true;
    return false;
  }
  int Spacing(const FormLayout& l) const { return Px(l.spacing >= 0 ? l.spacing : kDefaultSpacing); }

  FormSize Hint(const FormItem& item, int available) const {
    // A spacer asks for nothing; it gets its size from the surplus that Place shares out.
    if (item.spacer) return {};
    if (item.layout) return Hint(*item.layout, available);
    const FormWidget& w = *item.widget;
    FormSize s;
    if (w.layout) {
      const int m = Px(kFrameMargin);
      s = Hint(*w.layout, available - 2 * m);
      s.w += 2 * m;
      s.h += 2 * m;
    } else {
      s = measure(w, available);
    }
    int minW = 0, minH = 0;
    // Without the property the text is empty, the scan does not yield two numbers, and no minimum
    // applies.
    if (swscanf(w.Prop(L"minimumSize").c_str(), L"%d %d", &minW, &minH) == 2) {
      s.w = std::max(s.w, Px(minW));
      s.h = std::max(s.h, Px(minH));
    }
    return s;
  }
  FormSize Hint(const FormLayout& l, int available) const {
    FormSize s;
    int shown = 0;
    for (const FormItem& i : l.items) {
      if (!Shown(i)) continue;
      FormSize h = Hint(i, available);
      if (l.vertical) {
        s.h += h.h;
        s.w = std::max(s.w, h.w);
      } else {
        s.w += h.w;
        s.h = std::max(s.h, h.h);
      }
      ++shown;
    }
    // Gaps lie only between shown items: three items at spacing 6 add 12.
    if (shown > 1) (l.vertical ? s.h : s.w) += Spacing(l) * (shown - 1);
    return s;
  }

  static bool KeepsItsHeight(const FormWidget& w) {
    return w.cls == L"QPushButton" || w.cls == L"QToolButton" || w.cls == L"QRadioButton" || w.cls == L"QCheckBox";
  }

  void Place(FormLayout& l, FormRect area) const {
    std::vector<FormItem*> items;
    for (FormItem& i : l.items)
      if (Shown(i)) items.push_back(&i);
    if (items.empty()) return;
    const bool v = l.vertical;
    const int room = v ? area.h : area.w;
    std::vector<int> size;
    std::vector<FormSize> hints;
    int total = Spacing(l) * static_cast<int>(items.size() - 1);
    for (FormItem* i : items) {
      hints.push_back(Hint(*i, area.w));
      size.push_back(v ? hints.back().h : hints.back().w);
      total += size.back();
    }
    int extra = room - total;
    std::vector<size_t> growing;
    for (size_t k = 0; k < items.size(); ++k)
      if (Grows(*items[k], v)) growing.push_back(k);
    if (extra > 0 && !growing.empty()) {
      // The remainder goes one pixel each to the first growing items, so no pixel is lost: 10
      // extra over three items gives 4, 3 and 3.
      for (size_t n = 0; n < growing.size(); ++n)
        size[growing[n]] += extra / static_cast<int>(growing.size()) +
                            (n < static_cast<size_t>(extra) % growing.size() ? 1 : 0);
    } else if (extra < 0) {
      // Too little room (a small screen): the boxes that grow give up what they can.
      for (size_t k : growing) {
        // Taken in order, not evenly. With 50 missing, a floor of 60 and growing items of 100 and
        // 80, the first gives 40 and the second 10. If all reach the floor and room is still
        // missing, the last items run past the area.
        int give = std::min(-extra, std::max(0, size[k] - Px(kShrinkFloor)));
        size[k] -= give;
        extra += give;
      }
    }
    int pos = v ? area.y : area.x;
    for (size_t k = 0; k < items.size(); ++k) {
      FormRect r = v ? FormRect{area.x, pos, area.w, size[k]} : FormRect{pos, area.y, size[k], area.h};
      FormItem& i = *items[k];
      if (i.layout) {
        Place(*i.layout, r);
      } else if (i.widget) {
        FormWidget& w = *i.widget;
        // Centred in a taller row: a button 24 high in a row of 40 moves down by 8.
        if (!v && KeepsItsHeight(w) && hints[k].h < r.h) {
          r.y += (r.h - hints[k].h) / 2;
          r.h = hints[k].h;
        }
        // In a column a push button keeps its natural width at the left edge instead of
        // stretching.
        if (v && w.cls == L"QPushButton" && hints[k].w < r.w) r.w = hints[k].w;
        w.rect = r;
        if (w.layout) {
          const int m = Px(kFrameMargin);
          // The margin must match the one Hint added around an inner layout, or the content would
          // not fit the size reserved for it.
          Place(*w.layout, {r.x + m, r.y + m, r.w - 2 * m, r.h - 2 * m});
        }
      }
      pos += size[k] + Spacing(l);
    }
  }
};

}  // namespace

double FormWidget::StyleNumber(const wchar_t* key, double fallback) const {
  // The number ends where the unit begins, so "12pt" gives 12 and the unit is lost to the caller.
  // Text that does not start with a number gives the fallback.
  auto it = style.find(key);
  if (it == style.end()) return fallback;
  wchar_t* end = nullptr;
  double v = std::wcstod(it->second.c_str(), &end);
  return end == it->second.c_str() ? fallback : v;
}

// `error` is written without a null check when there is no panel, and left untouched on success.
std::unique_ptr<FormWidget> BuildForm(const FormElement& doc, const std::string& source, std::string* error) {
  const FormElement* top = doc.name == L"ui" ? doc.Child(L"widget") : nullptr;
  if (!top) {
    *error = source + " holds no panel";
    return nullptr;
  }
  auto root = ReadWidget(*top);
  ApplyStyleSheet(*root);
  return root;
}

void ForEachWidget(FormWidget& root, const std::function<void(FormWidget&, FormWidget*)>& f) {
  Visit(root, nullptr, f);
}

FormSize LayOut(FormWidget& root, int w, int h, double scale, const FormMeasure& measure) {
  Placer p{scale, measure};
  root.rect = {0, 0, w, h};
  if (!root.layout) return {w, h};
  const int m = p.Px(kTopMargin);
  // Depends on the width but not on `h`, so the result can exceed the area given. At scale 1, a
  // content of 300 x 200 returns 322 x 222.
  FormSize need = p.Hint(*root.layout, w - 2 * m);
  p.Place(*root.layout, {m, m, w - 2 * m, h - 2 * m});
  return {need.w + 2 * m, need.h + 2 * m};
}

}  // namespace velmar
