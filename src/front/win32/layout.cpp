// Placing a panel's controls with the panel file's box layout at the window's DPI, and sizing
// the windows on the screen.
#include "front/win32/panels.h"

#include <algorithm>
#include <cmath>

#include "catalogue/controls.h"

namespace velmar::win32 {

// Computes where controls go and how large the windows should be. LayOut walks the form tree and
// calls Measure for a widget's natural size; Relayout then moves the windows to the rectangles
// stored in the tree. FitMain and FitPopup first run LayOut to choose a client size, place the
// window, and finish with Relayout. Measure reads the live window text and the font from FontFor,
// so changes to either take effect at the next Relayout. Form sizes count at 96 DPI and are scaled
// by dpi / 96.
FormSize Win32Panels::Measure(Sheet& p, const FormWidget& w, int available) {
  auto n = p.numbers.find(&w);
  Ctrl* c = n == p.numbers.end() ? nullptr : Ctl(p, n->second);
  if (!c || !c->hwnd) return {};
  const double s = p.dpi / 96.0;
  auto px = [s](double v) { return static_cast<int>(std::lround(v * s)); };
  std::wstring text = c->light || c->bar ? c->text : std::wstring();
  if (!c->light && !c->bar) {
    int len = GetWindowTextLengthW(c->hwnd);
    text.assign(static_cast<size_t>(len) + 1, L'\0');
    GetWindowTextW(c->hwnd, text.data(), len + 1);
    text.resize(static_cast<size_t>(len));
  }
  HDC dc = GetDC(p.hwnd);
  HGDIOBJ old = SelectObject(dc, FontFor(*c, p.dpi));
  // The width limits word wrapping and never drops below 40 scaled pixels.
  RECT r{0, 0, std::max(available, px(40)), 0};
  const bool wrap = c->label && w.Flag(L"wordWrap");
  // An empty text is measured as "Ag" to get the height of a line; its width is then counted as 0.
  DrawTextW(dc, text.empty() ? L"Ag" : text.c_str(), -1, &r,
            DT_CALCRECT | DT_NOPREFIX | (wrap ? DT_WORDBREAK : DT_SINGLELINE));
  TEXTMETRICW tm;
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(p.hwnd, dc);
  int tw = text.empty() ? 0 : r.right - r.left, th = r.bottom - r.top;
  if (w.cls == L"QPushButton" || w.cls == L"QToolButton") {
    int padV = 6, padH = 10;
    auto pad = w.style.find(L"padding");
    // The vertical value comes first: "4px 12px" gives padV 4 and padH 12. With a single number
    // padH keeps its 10.
    if (pad != w.style.end()) swscanf(pad->second.c_str(), L"%dpx %dpx", &padV, &padH);
    int minW = w.cls == L"QPushButton" ? px(80) : 0;
    return {std::max(minW, tw + 2 * px(padH)), th + 2 * px(padV)};
  }
  if (w.cls == L"QRadioButton" || w.cls == L"QCheckBox") return {tw + px(24), std::max(th, px(16)) + px(4)};
  if (c->light) return {th + px(8) + tw + px(4), th + px(4)};
  if (c->bar) return {px(120), std::max(th + px(8), px(w.StyleNumber(L"min-height", 24)))};
  if (c->status) return {px(200), tm.tmHeight * 4};
  if (c->table) return {px(300), tm.tmHeight * 6};
  return {tw + px(2), th + px(2)};
}
void Win32Panels::Relayout(Sheet& p) {
  if (!p.form || !p.hwnd) return;
  RECT rc;
  GetClientRect(p.hwnd, &rc);
  FormSize need = LayOut(*p.form, rc.right, rc.bottom, p.dpi / 96.0,
                         [&](const FormWidget& w, int available) { return Measure(p, w, available); });
  // The minimum height is capped at the present client height: a need of 700 in a client area of
  // 600 gives 600.
  if (IsMainResource(p.resource)) minClient_ = {need.w, std::min<LONG>(need.h, rc.bottom)};
  // Only what moved or changed font is touched: the clock's label changes every second and
  // the window must not flicker for it.
  HDWP batch = BeginDeferWindowPos(static_cast<int>(p.controls.size()));
  bool moved = false;
  for (auto& [n, c] : p.controls) {
    if (!c.hwnd) continue;
    HFONT font = FontFor(c, p.dpi);
    if (reinterpret_cast<HFONT>(SendMessageW(c.hwnd, WM_GETFONT, 0, 0)) != font) {
      SendMessageW(c.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
      moved = true;
    }
    RECT now;
    GetWindowRect(c.hwnd, &now);
    // Form rectangles are relative to the panel's client area, while GetWindowRect answers in
    // screen coordinates.
    MapWindowPoints(nullptr, p.hwnd, reinterpret_cast<POINT*>(&now), 2);
    const FormRect& r = c.form->rect;
    if (now.left == r.x && now.top == r.y && now.right - now.left == r.w && now.bottom - now.top == r.h) continue;
    moved = true;
    // The call may return a different handle, so the result has to replace batch.
    if (batch) batch = DeferWindowPos(batch, c.hwnd, nullptr, r.x, r.y, r.w, r.h, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (batch) EndDeferWindowPos(batch);
  if (moved) InvalidateRect(p.hwnd, nullptr, TRUE);
}
void Win32Panels::FitMain(Sheet& p) {
  const double s = p.dpi / 96.0;
  int w = 860, h = 640;
  // The property holds x, y, width and height. The first two are skipped, and a missing property
  // leaves 860 by 640.
  swscanf(p.form->Prop(L"geometry").c_str(), L"%*d %*d %d %d", &w, &h);
  int cw = static_cast<int>(w * s), ch = static_cast<int>(h * s);
  FormSize need = LayOut(*p.form, cw, ch, s, [&](const FormWidget& fw, int a) { return Measure(p, fw, a); });
  cw = std::max(cw, need.w);
  ch = std::max(ch, need.h);
  RECT work = WorkArea(p.hwnd);
  SIZE outer = Outer(p.hwnd, cw, ch);
  // Frame and caption count against the work area too: if they add 16 pixels to the width, a 1920
  // pixel wide area leaves 1904 for the client.
  const int extraW = outer.cx - cw, extraH = outer.cy - ch;
  cw = std::min<int>(cw, work.right - work.left - extraW);
  ch = std::min<int>(ch, work.bottom - work.top - extraH);
  PlaceInside(p.hwnd, Outer(p.hwnd, cw, ch), nullptr);
  Relayout(p);
}
void Win32Panels::FitPopup(Sheet& p) {
  const double s = p.dpi / 96.0;
  int minW = 400, minH = 0;
  swscanf(p.form->Prop(L"minimumSize").c_str(), L"%d %d", &minW, &minH);
  int cw = static_cast<int>(minW * s);
  // The height of 1 is just a token. The window's height comes from need.h, what the content takes
  // at this width.
  FormSize need = LayOut(*p.form, cw, 1, s, [&](const FormWidget& fw, int a) { return Measure(p, fw, a); });
  cw = std::max(cw, need.w);
  Sheet* main = Get(MainPanel());
  PlaceInside(p.hwnd, Outer(p.hwnd, cw, need.h), main && main != &p ? main->hwnd : nullptr);
  Relayout(p);
}

}  // namespace velmar::win32
