// What the program draws itself: the progress bar's text and colours, the lights, the status
// box's text.
#include "front/win32/panels.h"

#include <algorithm>
#include <cmath>

namespace velmar::win32 {

// Paints what the standard controls cannot show and feeds the status box. BarPaint replaces a
// progress bar's painting through its subclass, TableCustomDraw draws a percentage bar in one
// table column, and DrawLight draws a lamp with its label; each reads its state from the Ctrl, so
// a change shows only after the control is repainted. AppendStatus works on the edit control
// alone, normalizing line breaks and trimming old text before it adds new text at the end.
LRESULT Win32Panels::BarPaint(Ctrl& c, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Reporting the background as erased avoids flicker; WM_PAINT fills the whole client area
  // itself.
  if (msg == WM_ERASEBKGND) return 1;
  if (msg != WM_PAINT) return DefSubclassProc(hwnd, msg, wp, lp);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT rc;
  GetClientRect(hwnd, &rc);
  FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNSHADOW));
  // Shrinking by one pixel after the dark fill leaves a one-pixel border around the
  // window-coloured inside.
  InflateRect(&rc, -1, -1);
  FillRect(dc, &rc, GetSysColorBrush(COLOR_WINDOW));
  PBRANGE range{};
  SendMessageW(hwnd, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
  const int pos = static_cast<int>(SendMessageW(hwnd, PBM_GETPOS, 0, 0));
  // An empty range would divide by zero below. With range 0 to 100, position 25 and an inner width
  // of 200, the filled part is 50 pixels; a position past the top counts as full.
  if (range.iHigh > range.iLow && pos > range.iLow) {
    RECT done = rc;
    done.right = rc.left + MulDiv(rc.right - rc.left, std::min(pos, range.iHigh) - range.iLow, range.iHigh - range.iLow);
    HBRUSH brush = CreateSolidBrush(c.fill != CLR_INVALID ? c.fill : GetSysColor(COLOR_HIGHLIGHT));
    FillRect(dc, &done, brush);
    DeleteObject(brush);
  }
  if (!c.text.empty()) {
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)));
    SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, RGB(0x20, 0x20, 0x20));
    DrawTextW(dc, c.text.c_str(), -1, &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
  }
  EndPaint(hwnd, &ps);
  return 0;
}
LRESULT Win32Panels::TableCustomDraw(Ctrl& c, NMLVCUSTOMDRAW* cd) {
  switch (cd->nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      // Custom draw is granted step by step: this answer asks for a call per row, the next one for
      // a call per cell. A table without a progress column declines here and is drawn as usual.
      return c.progressColumn >= 0 ? CDRF_NOTIFYITEMDRAW : CDRF_DODEFAULT;
    case CDDS_ITEMPREPAINT:
      return CDRF_NOTIFYSUBITEMDRAW;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM:
      break;
    default:
      return CDRF_DODEFAULT;
  }
  if (cd->iSubItem != c.progressColumn) return CDRF_DODEFAULT;
  const int row = static_cast<int>(cd->nmcd.dwItemSpec);
  RECT rc{};
  // LVM_GETSUBITEMRECT takes its input in the rectangle itself: the column in top and the wanted
  // part in left.
  rc.top = cd->iSubItem;
  rc.left = LVIR_BOUNDS;
  if (!SendMessageW(c.hwnd, LVM_GETSUBITEMRECT, row, reinterpret_cast<LPARAM>(&rc))) return CDRF_DODEFAULT;
  HDC dc = cd->nmcd.hdc;
  InflateRect(&rc, -2, -2);
  FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNSHADOW));
  InflateRect(&rc, -1, -1);
  FillRect(dc, &rc, GetSysColorBrush(COLOR_WINDOW));
  // A row with no entry shows 0 %, and values outside 0 to 100 are clamped so the bar stays inside
  // its cell.
  auto it = c.rowPercent.find(row);
  const int percent = it == c.rowPercent.end() ? 0 : std::clamp(it->second, 0, 100);
  if (percent > 0) {
    RECT done = rc;
    done.right = rc.left + MulDiv(rc.right - rc.left, percent, 100);
    FillRect(dc, &done, GetSysColorBrush(COLOR_HIGHLIGHT));
  }
  const std::wstring text = std::to_wstring(percent) + L" %";
  SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, RGB(0x20, 0x20, 0x20));
  DrawTextW(dc, text.c_str(), -1, &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  // Keeps the list view from drawing the cell's own text over the bar.
  return CDRF_SKIPDEFAULT;
}
void Win32Panels::DrawLight(Sheet& p, const Ctrl& c, HDC dc, RECT rc) {
  FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
  const double s = p.dpi / 96.0;
  TEXTMETRICW tm;
  GetTextMetricsW(dc, &tm);
  // The lamp is as tall as the text unless the row is too low. Text height 16 in a row of 24 gives
  // a diameter of 16, placed 4 pixels below the top.
  int d = std::min<int>(tm.tmHeight, rc.bottom - rc.top - 2);
  int top = rc.top + (rc.bottom - rc.top - d) / 2;
  HBRUSH brush = CreateSolidBrush(c.on ? kLightOn : kLightOff);
  HPEN pen = CreatePen(PS_SOLID, 1, c.on ? RGB(0x17, 0x86, 0x31) : RGB(0x9a, 0xa0, 0xa6));
  HGDIOBJ oldBrush = SelectObject(dc, brush), oldPen = SelectObject(dc, pen);
  Ellipse(dc, rc.left + 1, top, rc.left + 1 + d, top + d);
  // GDI objects must not be deleted while selected into a device context, so the old ones go back
  // first.
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(brush);
  DeleteObject(pen);
  RECT tr = rc;
  tr.left += d + static_cast<int>(8 * s);
  SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, IsWindowEnabled(c.hwnd) ? GetSysColor(COLOR_BTNTEXT) : GetSysColor(COLOR_GRAYTEXT));
  DrawTextW(dc, c.text.c_str(), -1, &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}
void Win32Panels::AppendStatus(HWND edit, const std::string& text) {
  // The instrument ends lines with CR LF, echoes end in a bare CR: both are one line
  // break, which the edit control writes CR LF.
  std::wstring in = W(VisibleControls(text)), out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == L'\r' || in[i] == L'\n') {
      if (in[i] == L'\r' && i + 1 < in.size() && in[i + 1] == L'\n') ++i;
      out += L"\r\n";
    } else {
      out += in[i];
    }
  }
  int len = GetWindowTextLengthW(edit);
  if (static_cast<size_t>(len) + out.size() > kStatusBoxTail) {
    // The oldest quarter goes; the log keeps everything.
    const int cut = static_cast<int>(static_cast<size_t>(len) + out.size() - kStatusBoxTail * 3 / 4);
    // New text longer than three quarters of the limit makes cut exceed len; the whole box is then
    // emptied.
    SendMessageW(edit, EM_SETSEL, 0, std::min(cut, len));
    SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    len = GetWindowTextLengthW(edit);
  }
  // An empty selection at the end turns the replacement into an append.
  SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(len), static_cast<LPARAM>(len));
  SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(out.c_str()));
  SendMessageW(edit, EM_SCROLLCARET, 0, 0);
}

}  // namespace velmar::win32
