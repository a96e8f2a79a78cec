// Screen, DPI, texts and colours of the native window.
#include "front/win32/panels.h"

#include <algorithm>
#include <cwchar>

namespace velmar::win32 {

// A button shows '&' as a mnemonic; the loader's texts mean the character.
std::wstring ButtonText(const std::wstring& t) {
  std::wstring out;
  for (wchar_t c : t) {
    if (c == L'&') out += L'&';
    out += c;
  }
  return out;
}

// The loader's 0xRRGGBB as a COLORREF.
COLORREF FromRgb(unsigned rgb) { return RGB((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff); }

// "#rrggbb" as a COLORREF, or CLR_INVALID.
COLORREF ParseColor(const std::wstring& css) {
  unsigned v = 0;
  if (css.size() != 7 || css[0] != L'#' || swscanf(css.c_str() + 1, L"%x", &v) != 1) return CLR_INVALID;
  return FromRgb(v);
}

// Per-monitor DPI calls arrived with Windows 10; older systems and Wine builds without them
// get the system DPI.
UINT DpiOf(HWND hwnd) {
  using Fn = UINT(WINAPI*)(HWND);
  static Fn fn = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  UINT dpi = fn && hwnd ? fn(hwnd) : 0;
  if (dpi == 0) {
    HDC dc = GetDC(nullptr);
    dpi = static_cast<UINT>(GetDeviceCaps(dc, LOGPIXELSY));
    ReleaseDC(nullptr, dc);
  }
  return dpi ? dpi : 96;
}

void BecomeDpiAware() {
  using Fn = BOOL(WINAPI*)(HANDLE);
  auto fn = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
  if (!fn || !fn(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4)))) SetProcessDPIAware();
}

RECT WorkArea(HWND around) {
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  HMONITOR m = around ? MonitorFromWindow(around, MONITOR_DEFAULTTONEAREST) : MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY);
  if (GetMonitorInfoW(m, &mi)) return mi.rcWork;
  RECT r{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
  return r;
}

// The window size around a client area.
SIZE Outer(HWND hwnd, int cw, int ch) {
  RECT r{0, 0, cw, ch};
  AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)));
  return {r.right - r.left, r.bottom - r.top};
}

// Puts a window of `size` centred on `over` (or the work area), wholly inside the work area.
void PlaceInside(HWND hwnd, SIZE size, HWND over) {
  RECT work = WorkArea(over ? over : hwnd);
  int w = std::min<int>(size.cx, work.right - work.left), h = std::min<int>(size.cy, work.bottom - work.top);
  RECT around = work;
  if (over && IsWindowVisible(over)) GetWindowRect(over, &around);
  int x = around.left + ((around.right - around.left) - w) / 2, y = around.top + ((around.bottom - around.top) - h) / 2;
  x = std::max<int>(work.left, std::min<int>(x, work.right - w));
  y = std::max<int>(work.top, std::min<int>(y, work.bottom - h));
  SetWindowPos(hwnd, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace velmar::win32
