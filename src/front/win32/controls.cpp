// Building a panel's window and its standard controls from its panel file, tooltips, fonts and
// enabling.
#include "front/win32/panels.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "front/model/control_names.h"
#include "front/win32/form_xml.h"
#include "catalogue/controls.h"

namespace velmar::win32 {

// Turns a parsed form tree into live windows. Build creates the panel window and its tooltip
// window, then walks the widgets and hands those with a catalogue number to CreateControl, which
// picks a window class and styles and calls FontFor and Tip. The panel window's user data points
// at its Sheet, and the sheet enters panels_ after its controls are created. DestroyPanelWindow
// clears that pointer first, so messages sent during destruction no longer reach the Sheet, and
// clears p.hwnd so that a second call does nothing.
void Win32Panels::DestroyPanelWindow(Sheet& p) {
  if (!p.hwnd) return;
  SetWindowLongPtrW(p.hwnd, GWLP_USERDATA, 0);
  if (p.tips) DestroyWindow(p.tips);
  DestroyWindow(p.hwnd);
  p.hwnd = nullptr;
}
int Win32Panels::Build(int h, int resource) {
  std::string error;
  // The resource number picks the file: 7 reads Velmar-loader-7.ui in dir_. On either error return
  // the sheet is freed and panels_ is left as it was.
  auto form = ReadForm(Widen(dir_ + "/Velmar-loader-" + std::to_string(resource) + ".ui"), &error);
  if (!form) return -1;
  auto panel = std::make_unique<Sheet>();
  Sheet& p = *panel;
  p.owner = this;
  p.handle = h;
  p.resource = resource;
  const bool main = IsMainResource(resource);
  // The main panel's window owns the others, so Windows keeps them above it. The main panel itself
  // has no owner.
  Sheet* mainPanel = main ? nullptr : Get(MainPanel());
  DWORD style = main ? WS_OVERLAPPEDWINDOW : (WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_DLGFRAME);
  p.hwnd = CreateWindowExW(main ? WS_EX_APPWINDOW : WS_EX_DLGMODALFRAME, kPanelClass,
                           form->Prop(L"windowTitle").c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                           640, 480, mainPanel ? mainPanel->hwnd : nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!p.hwnd) return -2;
  // The Sheet is on the heap, so this address still holds after the unique_ptr moves into panels_.
  SetWindowLongPtrW(p.hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&p));
  p.dpi = DpiOf(p.hwnd);
  p.tips = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, p.hwnd, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  const auto& names = ControlNames(resource);
  std::map<std::wstring, int> numbers;
  // Inverts the catalogue to look up numbers by widget name. A widget whose name is not in it gets
  // no window.
  for (auto& [n, name] : names) numbers[Widen(name)] = n;
  ForEachWidget(*form, [&](FormWidget& w, FormWidget* frame) {
    auto it = numbers.find(w.name);
    if (it == numbers.end()) return;
    Ctrl& c = p.controls[it->second];
    c.number = it->second;
    c.form = &w;
    c.owner = this;
    // Remembers the enclosing frame's number, which lets ApplyEnabled gray a control together with
    // its group.
    if (frame) {
      auto f = numbers.find(frame->name);
      if (f != numbers.end()) c.frame = f->second;
    }
    // Measure starts from a form node and needs this map to get back to the control.
    p.numbers[&w] = c.number;
    CreateControl(p, c);
  });
  if (main) {
    // A missing or non-numeric interval parses as 0 and, like a negative one, becomes 1.0.
    double interval = _wtof(form->Prop(L"timerInterval").c_str());
    interval_ = interval > 0 ? interval : 1.0;
  }
  // Setting the form is what lets PanelProc pass messages to PanelMessage, so nothing sent while
  // the controls were being created was handled there.
  p.form = std::move(form);
  panels_[h] = std::move(panel);
  return 0;
}
// Chooses class, styles and the flags that Measure and PanelMessage later branch on. The window
// starts as a 10 by 10 placeholder at the origin, and Relayout gives it its real place.
void Win32Panels::CreateControl(Sheet& p, Ctrl& c) {
  const FormWidget& w = *c.form;
  const std::wstring text = w.Prop(L"text");
  const wchar_t* cls = L"STATIC";
  DWORD style = WS_CHILD | (w.Prop(L"visible") == L"false" ? 0 : WS_VISIBLE);
  DWORD ex = 0;
  std::wstring shown = text;
  if (w.cls == L"QPushButton" || w.cls == L"QToolButton") {
    cls = L"BUTTON";
    style |= WS_TABSTOP | (w.Flag(L"default") ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    if (w.Flag(L"autoRaise")) style |= BS_FLAT;
    if (w.Flag(L"default")) p.defaultControl = c.number;
    c.button = true;
    shown = ButtonText(text);
  } else if (w.cls == L"QRadioButton") {
    cls = L"BUTTON";
    style |= WS_TABSTOP | BS_RADIOBUTTON;  // the loader sets which one is on
    c.button = true;
  } else if (w.cls == L"QCheckBox") {
    cls = L"BUTTON";
    style |= WS_TABSTOP | BS_AUTOCHECKBOX;
    c.button = true;
  } else if (w.cls == L"QFrame") {
    cls = L"BUTTON";
    // A group box has the BUTTON class too, but c.button stays unset, so PanelMessage sends no
    // commit event for it.
    style |= BS_GROUPBOX;
  } else if (w.cls == L"QPlainTextEdit") {
    cls = L"EDIT";
    style |= WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY;
    ex |= WS_EX_CLIENTEDGE;
    c.status = true;
  } else if (w.cls == L"QTableWidget") {
    cls = WC_LISTVIEWW;
    style |= WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER;
    ex |= WS_EX_CLIENTEDGE;
    c.table = true;
    if (!w.Prop(L"progressColumn").empty()) c.progressColumn = _wtoi(w.Prop(L"progressColumn").c_str());
    shown.clear();
  } else if (w.cls == L"QProgressBar") {
    cls = PROGRESS_CLASSW;
    style |= PBS_SMOOTH;
    c.bar = true;
    c.text = w.Prop(L"format");
    shown.clear();
  } else if (w.Prop(L"velmarKind") == L"light") {
    // The window gets no text of its own. The label is kept in c.text, where Measure reads it.
    style |= SS_OWNERDRAW;
    c.light = true;
    c.text = w.Prop(L"labelText");
    shown.clear();
  } else {
    style |= SS_NOPREFIX | (w.Flag(L"wordWrap") ? SS_LEFT : SS_LEFTNOWORDWRAP);
    // The low style bits are one enumerated value, not separate flags, so the old one must be
    // cleared first: SS_LEFTNOWORDWRAP (0xC) combined with SS_CENTER (1) would be 0xD, which is
    // SS_OWNERDRAW.
    if (w.Prop(L"alignment").find(L"AlignCenter") != std::wstring::npos) style = (style & ~SS_LEFTNOWORDWRAP) | SS_CENTER;
    c.label = true;
    c.defaultText = text;
  }
  c.color = ParseColor(w.style.count(L"color") ? w.style.at(L"color") : L"");
  // For a child window the menu argument is its id. PanelMessage subtracts kControlIdBase to get
  // the control number back.
  c.hwnd = CreateWindowExW(ex, cls, shown.c_str(), style, 0, 0, 10, 10, p.hwnd,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(kControlIdBase + c.number)),
                           GetModuleHandleW(nullptr), nullptr);
  if (!c.hwnd) return;
  if (c.status) SendMessageW(c.hwnd, EM_SETLIMITTEXT, 0, 0);  // its tail is kept by AppendStatus
  if (c.table) {
    SendMessageW(c.hwnd, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_DOUBLEBUFFER);
    for (size_t i = 0; i < w.columns.size(); ++i) {
      LVCOLUMNW col{};
      col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
      std::wstring header = w.columns[i];
      col.pszText = header.data();
      // Widths are given for 96 DPI: at 144 DPI the progress column gets 165 pixels and the others
      // 135.
      col.cx = MulDiv(static_cast<int>(i) == c.progressColumn ? 110 : 90, static_cast<int>(p.dpi), 96);
      col.iSubItem = static_cast<int>(i);
      SendMessageW(c.hwnd, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&col));
    }
  }
  if (c.bar) {
    SendMessageW(c.hwnd, PBM_SETRANGE32, 0, 100);
    SendMessageW(c.hwnd, PBM_SETPOS, static_cast<WPARAM>(_wtoi(w.Prop(L"value").c_str())), 0);
    // BarProc receives this pointer with every message, so the Ctrl must stay at its address as
    // long as the bar exists.
    SetWindowSubclass(c.hwnd, &Win32Panels::BarProc, 1, reinterpret_cast<DWORD_PTR>(&c));
  }
  SendMessageW(c.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(FontFor(c, p.dpi)), FALSE);
  if (!w.Prop(L"toolTip").empty()) Tip(p, c, w.Prop(L"toolTip"));
}
LRESULT CALLBACK Win32Panels::BarProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
  auto* c = reinterpret_cast<Ctrl*>(data);
  return c->owner->BarPaint(*c, hwnd, msg, wp, lp);
}
// Sets or replaces a control's tooltip. A tool is identified by the panel window and the control's
// handle, so asking for it first decides between adding and updating, and repeated calls don't
// pile up tools.
void Win32Panels::Tip(Sheet& p, Ctrl& c, const std::wstring& text) {
  if (!p.tips) return;
  TOOLINFOW ti{};
  ti.cbSize = TTTOOLINFOW_V2_SIZE;  // the size every comctl32 takes
  ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  ti.hwnd = p.hwnd;
  ti.uId = reinterpret_cast<UINT_PTR>(c.hwnd);
  std::wstring copy = text;
  ti.lpszText = copy.data();
  TOOLINFOW known = ti;
  // With a null buffer the query returns no text. Otherwise the old tip would be written into
  // copy, which may be shorter.
  known.lpszText = nullptr;
  const bool added = SendMessageW(p.tips, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&known)) != 0;
  SendMessageW(p.tips, added ? TTM_UPDATETIPTEXTW : TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
}
// A control is enabled when neither it nor its frame is dimmed. The two flags stay separate, so
// undimming a frame does not enable a member that is dimmed itself. Members aren't visited from
// here: after a frame changes, this has to be called for them too.
void Win32Panels::ApplyEnabled(Sheet& p, Ctrl& c) {
  Ctrl* group = c.frame ? Ctl(p, c.frame) : nullptr;
  EnableWindow(c.hwnd, !c.dimmed && !(group && group->dimmed));
  InvalidateRect(c.hwnd, nullptr, TRUE);
}
// Fonts are cached by height, weight and fixed pitch, and controls share the handles, so a caller
// must not delete one. Relayout also relies on this: an equal handle means an unchanged font.
HFONT Win32Panels::FontFor(const Ctrl& c, UINT dpi) {
  static NONCLIENTMETRICSW ncm = [] {
    NONCLIENTMETRICSW m{};
    m.cbSize = sizeof m;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0);
    return m;
  }();
  const FormWidget& w = *c.form;
  double pt = w.StyleNumber(L"font-size", 9.0);
  auto weight = w.style.find(L"font-weight");
  bool bold = c.bold || (weight != w.style.end() && weight->second == L"bold");
  auto family = w.style.find(L"font-family");
  bool mono = family != w.style.end() && (family->second.find(L"mono") != std::wstring::npos ||
                                          family->second.find(L"Mono") != std::wstring::npos);
  // Points to pixels: 9 pt gives -12 at 96 DPI and -18 at 144. The minus sign asks for character
  // height instead of cell height.
  int height = -static_cast<int>(std::lround(pt * dpi / 72.0));
  auto key = std::make_tuple(height, bold, mono);
  auto it = fonts_.find(key);
  if (it != fonts_.end()) return it->second;
  LOGFONTW lf = ncm.lfMessageFont;
  lf.lfHeight = height;
  lf.lfWidth = 0;
  lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  if (mono) {
    wcscpy_s(lf.lfFaceName, L"Consolas");
    lf.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
  }
  HFONT f = CreateFontIndirectW(&lf);
  fonts_[key] = f;
  return f;
}

}  // namespace velmar::win32
