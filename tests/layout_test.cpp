// The panel files' box layout as the native window places it, tested without Windows: trees
// built here, a text measurer that counts characters, every rectangle checked.
#include <gtest/gtest.h>

#include "front/form/form.h"

namespace velmar::test {
namespace {

// An empty text leaves the property out altogether, so STATUS, built without one, has no "text"
// entry in props rather than an empty one.
std::unique_ptr<FormWidget> Widget(const wchar_t* cls, const wchar_t* name, const wchar_t* text = L"") {
  auto w = std::make_unique<FormWidget>();
  w->cls = cls;
  w->name = name;
  if (*text) w->props[L"text"] = text;
  return w;
}

// The item takes over the widget; its layout stays unset and it is no spacer.
FormItem Item(std::unique_ptr<FormWidget> w) {
  FormItem i;
  i.widget = std::move(w);
  return i;
}

// A spacer item carries neither widget nor layout. Its direction is the one it pushes in: a spacer
// with vertical false, put in a row, takes up spare width.
FormItem Spacer(bool vertical) {
  FormItem i;
  i.spacer = true;
  i.vertical = vertical;
  return i;
}

// The items are moved along, not copied, since each one owns its widget or nested layout. That is
// also why Panel fills its vectors with push_back instead of a braced list, which would copy.
FormItem Row(std::vector<FormItem> items) {
  FormItem i;
  i.layout = std::make_unique<FormLayout>();
  i.layout->vertical = false;
  i.layout->items = std::move(items);
  return i;
}

// 7 pixels a character, 20 high; buttons 20 wider and 26 high; the status box 100 x 200.
FormSize Measure(const FormWidget& w, int) {
  // The int argument is ignored, so texts measure the same at every scale and only margins,
  // spacing and minimum sizes can change with it. "Upgrade" gives 7 * 7 + 20 = 69 and "Exit" 4 * 7
  // + 20 = 48, the widths the tests below count on.
  const int chars = static_cast<int>(w.Prop(L"text").size());
  if (w.cls == L"QPlainTextEdit") return {100, 200};
  if (w.cls == L"QPushButton") return {chars * 7 + 20, 26};
  return {chars * 7, 20};
}

// The main panel's shape: a title, the status box, a row of buttons pushed apart by a spacer.
struct Panel {
  // The root layout's direction, margins and spacing are left at their defaults; the expected
  // rectangles depend on these, with the items placed from top to bottom.
  Panel() {
    root = Widget(L"QWidget", L"MAIN");
    root->layout = std::make_unique<FormLayout>();
    auto& items = root->layout->items;
    items.push_back(Item(Widget(L"QLabel", L"TITLE", L"Title")));
    items.push_back(Item(Widget(L"QPlainTextEdit", L"STATUS")));
    std::vector<FormItem> row;
    row.push_back(Item(Widget(L"QPushButton", L"UPGRADE", L"Upgrade")));
    row.push_back(Spacer(false));
    row.push_back(Item(Widget(L"QPushButton", L"EXIT", L"Exit")));
    items.push_back(Row(std::move(row)));
  }
  // The reference is to the widget in the tree itself, so a test can set properties through it
  // before LayOut and read the rectangle afterwards. Were two widgets to share a name, the last
  // one visited would be returned.
  FormWidget& Find(const wchar_t* name) {
    FormWidget* found = nullptr;
    ForEachWidget(*root, [&](FormWidget& w, FormWidget*) {
      if (w.name == name) found = &w;
    });
    EXPECT_TRUE(found) << "no widget named this";
    return *found;
  }
  std::unique_ptr<FormWidget> root;
};

void ExpectRect(const FormRect& r, FormRect want) {
  EXPECT_EQ(r.x, want.x);
  EXPECT_EQ(r.y, want.y);
  EXPECT_EQ(r.w, want.w);
  EXPECT_EQ(r.h, want.h);
}

TEST(BoxLayout, RoomBeyondTheNeedGoesToWhatGrows) {
  Panel p;
  // The result is what the panel needs, not the 400 x 500 it is given; the rectangles are written
  // into the widgets. The widest item decides the needed width: here the row, with its two buttons
  // and a gap on each side of the spacer, 151 in all.
  FormSize need = LayOut(*p.root, 400, 500, 1.0, Measure);
  // Margins 11, spacing 6: the status box takes the height, the spacer the width.
  EXPECT_EQ(need.w, 22 + (69 + 6 + 6 + 48));
  EXPECT_EQ(need.h, 22 + 20 + 200 + 26 + 12);
  ExpectRect(p.Find(L"TITLE").rect, {11, 11, 378, 20});
  ExpectRect(p.Find(L"STATUS").rect, {11, 37, 378, 500 - 22 - 20 - 26 - 12});
  // The status box gets 420 of the 500, so the row starts at 37 + 420 + 6 = 463 and its 26 pixels
  // end at 489, exactly the bottom margin of 11 away from the edge.
  const int rowY = 37 + (500 - 22 - 20 - 26 - 12) + 6;
  ExpectRect(p.Find(L"UPGRADE").rect, {11, rowY, 69, 26});
  ExpectRect(p.Find(L"EXIT").rect, {400 - 11 - 48, rowY, 48, 26});
}

TEST(BoxLayout, MarginsAndSpacingFollowTheDpi) {
  Panel p;
  LayOut(*p.root, 600, 700, 1.5, Measure);
  // 11 and 6 at 96 dpi are 17 (16.5 rounded) and 9 at 144 dpi; texts are measured there.
  ExpectRect(p.Find(L"TITLE").rect, {17, 17, 600 - 34, 20});
  EXPECT_EQ(p.Find(L"STATUS").rect.y, 17 + 20 + 9);
}

TEST(BoxLayout, ALowScreenTakesHeightFromTheStatusBoxDownToItsFloor) {
  struct Case {
    int height, statusHeight;
  };
  // Everything but the status box uses 80 pixels. At 200 that leaves it 120; at 100 it would leave
  // 20, so the floor of 60 applies and the panel runs past the height it was given.
  for (Case c : {Case{200, 200 - 22 - 20 - 26 - 12},  // shrinks
                 Case{100, 60}}) {                    // no lower than 60
    SCOPED_TRACE(c.height);
    Panel p;
    FormSize need = LayOut(*p.root, 400, c.height, 1.0, Measure);
    EXPECT_EQ(need.h, 280);  // what it would need, for the window to ask
    EXPECT_EQ(p.Find(L"STATUS").rect.h, c.statusHeight);
    EXPECT_EQ(p.Find(L"UPGRADE").rect.h, 26);  // buttons keep theirs
  }
}

TEST(BoxLayout, HiddenWidgetsTakeNoRoomAndMinimumSizesScale) {
  Panel p;
  // Both properties must be set before LayOut, which reads them while it places the widgets.
  p.Find(L"TITLE").props[L"visible"] = L"false";
  p.Find(L"EXIT").props[L"minimumSize"] = L"100 30";
  LayOut(*p.root, 800, 600, 2.0, Measure);
  // The gap after the hidden title goes too; had it stayed, the status box would start at 22 + 12
  // = 34.
  EXPECT_EQ(p.Find(L"STATUS").rect.y, 22);  // the margin, nothing above it
  // The minimum of 100 x 30 doubles at scale 2 and outweighs the measured 48 x 26. The wider
  // button still ends at the right margin, because the spacer gives up the width.
  EXPECT_EQ(p.Find(L"EXIT").rect.w, 200);
  EXPECT_EQ(p.Find(L"EXIT").rect.h, 60);
  EXPECT_EQ(p.Find(L"EXIT").rect.x + p.Find(L"EXIT").rect.w, 800 - 22);
}

TEST(FormStyle, ClassRulesThenNamedRulesThenTheWidgetsOwnSheet) {
  Panel p;
  p.root->props[L"styleSheet"] =
      L"QPushButton { font-size: 12pt; color: black } QPushButton#EXIT { color: red }"
      L" QLabel:hover { color: blue } QWidget QLabel { font-weight: bold }";
  // A widget's own sheet may be bare declarations without a selector. It overrides the font size
  // only, so the red from the named rule must survive beside it.
  p.Find(L"EXIT").props[L"styleSheet"] = L"font-size: 14pt";
  ApplyStyleSheet(*p.root);
  const FormWidget& exit = p.Find(L"EXIT");
  EXPECT_EQ(exit.style.at(L"color"), L"red");
  EXPECT_DOUBLE_EQ(exit.StyleNumber(L"font-size", 0), 14);
  EXPECT_DOUBLE_EQ(p.Find(L"UPGRADE").StyleNumber(L"font-size", 0), 12);
  EXPECT_EQ(p.Find(L"UPGRADE").style.at(L"color"), L"black");
  // States and descendant selectors are not this window's.
  EXPECT_TRUE(p.Find(L"TITLE").style.empty());
  // The second argument is the fallback, returned here because no rule reached the title.
  EXPECT_DOUBLE_EQ(p.Find(L"TITLE").StyleNumber(L"font-size", 8.5), 8.5);
}

FormElement El(const wchar_t* name, std::map<std::wstring, std::wstring> attrs = {}, std::vector<FormElement> children = {},
               const wchar_t* text = L"") {
  FormElement e;
  e.name = name;
  e.attrs = std::move(attrs);
  e.children = std::move(children);
  e.text = text;
  return e;
}

TEST(FormBuild, PropertiesLayoutsAndSpacersFromTheElements) {
  // The elements are built from the leaves up. The width and height children must come out as the
  // single string "120 30", the form the minimum size test above sets by hand.
  FormElement size = El(L"size", {}, {El(L"width", {}, {}, L"120"), El(L"height", {}, {}, L"30")});
  FormElement button = El(L"widget", {{L"class", L"QPushButton"}, {L"name", L"GO"}},
                          {El(L"property", {{L"name", L"minimumSize"}}, {size}),
                           El(L"property", {{L"name", L"text"}}, {El(L"string", {}, {}, L"Go")})});
  FormElement spacer = El(L"spacer", {}, {El(L"property", {{L"name", L"orientation"}}, {El(L"enum", {}, {}, L"Qt::Vertical")})});
  FormElement layout = El(L"layout", {{L"class", L"QHBoxLayout"}},
                          {El(L"property", {{L"name", L"spacing"}}, {El(L"number", {}, {}, L"4")}),
                           El(L"item", {}, {button}), El(L"item", {}, {spacer})});
  FormElement doc = El(L"ui", {}, {El(L"widget", {{L"class", L"QWidget"}, {L"name", L"MAIN"}}, {layout})});
  std::string error;
  auto root = BuildForm(doc, "panel.ui", &error);
  ASSERT_TRUE(root) << error;
  ASSERT_TRUE(root->layout);
  EXPECT_FALSE(root->layout->vertical);
  EXPECT_EQ(root->layout->spacing, 4);
  ASSERT_EQ(root->layout->items.size(), 2u);
  const FormWidget& go = *root->layout->items[0].widget;
  EXPECT_EQ(go.Prop(L"minimumSize"), L"120 30");
  EXPECT_EQ(go.Prop(L"text"), L"Go");
  EXPECT_TRUE(root->layout->items[1].spacer);
  EXPECT_TRUE(root->layout->items[1].vertical);

  // A document without a widget gives a null root, and the message starts with the file name that
  // was passed in.
  EXPECT_FALSE(BuildForm(El(L"ui"), "empty.ui", &error));
  EXPECT_EQ(error, "empty.ui holds no panel");
}

}  // namespace
}  // namespace velmar::test
