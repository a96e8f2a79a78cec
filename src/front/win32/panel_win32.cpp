#include "front/win32/panel_win32.h"

#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <tuple>
#include <vector>

#include "front/model/control_names.h"
#include "front/model/panel_model.h"
#include "front/win32/form_xml.h"
#include "front/window.h"
#include "platform/os/win32/wide.h"
#include "ui/catalogue.h"
#include "ui/controls.h"

namespace velmar {
namespace {

constexpr UINT kCall = WM_APP + 1;       // lParam: std::function<void()>* to run on this thread
constexpr UINT kRelayout = WM_APP + 2;   // texts changed: place the controls again
constexpr UINT kDestroy = WM_APP + 3;    // lParam: a discarded panel's window
constexpr UINT_PTR kTickTimer = 1;
constexpr const wchar_t* kHubClass = L"VelmarHub";

const COLORREF kLightOn = RGB(0x1f, 0xb1, 0x41), kLightOff = RGB(0xb8, 0xbe, 0xc4);

std::wstring W(const std::string& cp1252) { return Widen(Cp1252ToUtf8(cp1252)); }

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

class Win32Panels;

struct Ctrl {
  int number = 0;
  HWND hwnd = nullptr;
  FormWidget* form = nullptr;
  int frame = 0;  // the group that holds it, 0 none
  bool light = false, status = false, bar = false, label = false, button = false;
  bool on = false, dimmed = false, bold = false;
  double value = 0;
  std::wstring text;  // a light's or the progress bar's text
  std::wstring defaultText;
  COLORREF color = CLR_INVALID;  // text
  COLORREF fill = CLR_INVALID;   // the progress bar's
  Win32Panels* owner = nullptr;
};

// A panel's window and its controls.
struct Sheet {
  Win32Panels* owner = nullptr;
  int handle = 0, resource = 0;
  HWND hwnd = nullptr, tips = nullptr;
  std::unique_ptr<FormWidget> form;
  std::map<int, Ctrl> controls;
  std::map<const FormWidget*, int> numbers;
  UINT dpi = 96;
  int defaultControl = 0;
};

struct MessageBoxState {
  const PopupButtons* buttons = nullptr;
  int result = 0;
  bool done = false;
};

class Win32Panels : public ModelPanels, public Win32Window {
 public:
  Win32Panels(Clock& clock, std::string dir, HWND hub) : ModelPanels(clock), dir_(std::move(dir)), hub_(hub) {
    gui_ = GetCurrentThreadId();
    SetWindowLongPtrW(hub_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~Win32Panels() override {
    SetWindowLongPtrW(hub_, GWLP_USERDATA, 0);
    KillTimer(hub_, kTickTimer);
    for (auto& [h, p] : panels_) DestroyPanelWindow(*p);
    for (auto& [hwnd, p] : retired_) DestroyPanelWindow(*p);
    DestroyWindow(hub_);
    for (auto& [key, font] : fonts_) DeleteObject(font);
  }

  // Runs `f` on the window's thread; a worker waits for it there.
  template <class F>
  auto OnGui(F f) -> decltype(f()) {
    if (GetCurrentThreadId() == gui_) return f();
    if constexpr (std::is_void_v<decltype(f())>) {
      std::function<void()> work = [&f] { f(); };
      SendMessageW(hub_, kCall, 0, reinterpret_cast<LPARAM>(&work));
    } else {
      decltype(f()) r{};
      std::function<void()> work = [&f, &r] { r = f(); };
      SendMessageW(hub_, kCall, 0, reinterpret_cast<LPARAM>(&work));
      return r;
    }
  }

  // --- Panel services ---

  int LoadPanel(int resource) override {
    int h = ModelPanels::LoadPanel(resource);
    if (h < 0) return h;
    int built = OnGui([&] { return Build(h, resource); });
    if (built < 0) ModelPanels::DiscardPanel(h);
    return built < 0 ? built : h;
  }
  void DisplayPanel(int panel) override {
    OnGui([&] {
      Sheet* p = Get(panel);
      if (!p) return;
      if (p->resource == kResMainPanel) FitMain(*p);
      ShowWindow(p->hwnd, SW_SHOW);
      UpdateWindow(p->hwnd);
    });
  }
  void SetActivePanel(int panel) override {
    OnGui([&] {
      if (Sheet* p = Get(panel)) SetForegroundWindow(p->hwnd);
    });
  }
  void DiscardPanel(int panel) override {
    ModelPanels::DiscardPanel(panel);
    OnGui([&] {
      auto it = panels_.find(panel);
      if (it == panels_.end()) return;
      // The panel's own click may be what discards it: its window goes once that returns.
      HWND hwnd = it->second->hwnd;
      ShowWindow(hwnd, SW_HIDE);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      retired_[hwnd] = std::move(it->second);
      panels_.erase(it);
      PostMessageW(hub_, kDestroy, 0, reinterpret_cast<LPARAM>(hwnd));
      EnableMainIfNoPopup();
    });
  }
  void InstallPopup(int panel) override {
    ModelPanels::InstallPopup(panel);
    OnGui([&] {
      Sheet* p = Get(panel);
      if (!p) return;
      FitPopup(*p);
      Sheet* main = Get(MainPanel());
      if (main && main != p) EnableWindow(main->hwnd, FALSE);
      ShowWindow(p->hwnd, SW_SHOW);
      SetForegroundWindow(p->hwnd);
      if (Ctrl* b = Ctl(*p, p->defaultControl)) SetFocus(b->hwnd);
    });
  }
  void RemovePopup() override {
    int top = TopPopup();
    ModelPanels::RemovePopup();
    OnGui([&] {
      if (Sheet* p = Get(top)) ShowWindow(p->hwnd, SW_HIDE);
      EnableMainIfNoPopup();
    });
  }
  void SetCtrlVal(int panel, int control, const std::string& text) override {
    ModelPanels::SetCtrlVal(panel, control, text);
    OnGui([&] {
      Sheet* p = nullptr;
      Ctrl* c = At(panel, control, &p);
      if (!c) return;
      if (c->status) {
        AppendStatus(c->hwnd, text);
      } else if (c->label) {
        SetWindowTextW(c->hwnd, W(text).c_str());
        if (p->resource != kResMainPanel && IsWindowVisible(p->hwnd)) FitPopup(*p);
        else ScheduleRelayout();
      }
    });
  }
  void SetCtrlVal(int panel, int control, double value) override {
    ModelPanels::SetCtrlVal(panel, control, value);
    OnGui([&] {
      Ctrl* c = At(panel, control);
      if (!c) return;
      c->value = value;
      if (c->bar) SendMessageW(c->hwnd, PBM_SETPOS, static_cast<WPARAM>(std::lround(value)), 0);
      else if (c->button) SendMessageW(c->hwnd, BM_SETCHECK, value != 0 ? BST_CHECKED : BST_UNCHECKED, 0);
      else if (c->light) c->on = value != 0;
      InvalidateRect(c->hwnd, nullptr, TRUE);
    });
  }
  double GetCtrlVal(int panel, int control) override {
    return OnGui([&]() -> double {
      Ctrl* c = At(panel, control);
      if (!c) return 0.0;
      if (c->button) return SendMessageW(c->hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1.0 : 0.0;
      return c->value;
    });
  }
  void ResetTextBox(int panel, int control, const std::string& text) override {
    ModelPanels::ResetTextBox(panel, control, text);
    OnGui([&] {
      Ctrl* c = At(panel, control);
      if (!c || !c->status) return;
      SetWindowTextW(c->hwnd, L"");
      AppendStatus(c->hwnd, text);
    });
  }
  void DefaultCtrl(int panel, int control) override {
    ModelPanels::DefaultCtrl(panel, control);
    OnGui([&] {
      Ctrl* c = At(panel, control);
      if (c && c->label) SetWindowTextW(c->hwnd, c->defaultText.c_str());
    });
  }
  void SetDimmed(int panel, int control, bool dimmed) override {
    ModelPanels::SetDimmed(panel, control, dimmed);
    OnGui([&] {
      Sheet* p = nullptr;
      Ctrl* c = At(panel, control, &p);
      if (!c) return;
      c->dimmed = dimmed;
      // A dimmed group dims what it holds, as in the Qt window.
      for (auto& [n, other] : p->controls)
        if (&other == c || other.frame == control) ApplyEnabled(*p, other);
    });
  }
  void SetLabel(int panel, int control, const std::string& label) override {
    ModelPanels::SetLabel(panel, control, label);
    OnGui([&] {
      Ctrl* c = At(panel, control);
      if (!c) return;
      if (c->bar || c->light) c->text = W(label);
      else if (c->button) SetWindowTextW(c->hwnd, ButtonText(W(label)).c_str());
      else SetWindowTextW(c->hwnd, W(label).c_str());
      InvalidateRect(c->hwnd, nullptr, TRUE);
      ScheduleRelayout();
    });
  }
  void SetTextColor(int panel, int control, unsigned rgb) override {
    OnGui([&] {
      Ctrl* c = At(panel, control);
      if (!c) return;
      c->color = FromRgb(rgb);
      InvalidateRect(c->hwnd, nullptr, TRUE);
    });
  }
  void SetTextBold(int panel, int control, bool bold) override {
    OnGui([&] {
      Sheet* p = nullptr;
      Ctrl* c = At(panel, control, &p);
      if (!c) return;
      c->bold = bold;
      SendMessageW(c->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(FontFor(*c, p->dpi)), TRUE);
      ScheduleRelayout();
    });
  }
  void SetFillColor(int panel, int control, unsigned rgb) override {
    ModelPanels::SetFillColor(panel, control, rgb);
    OnGui([&] {
      Ctrl* c = At(panel, control);
      if (!c || !c->bar) return;
      c->fill = FromRgb(rgb);
      SendMessageW(c->hwnd, PBM_SETBARCOLOR, 0, static_cast<LPARAM>(c->fill));
      InvalidateRect(c->hwnd, nullptr, TRUE);
    });
  }
  void SetTimerEnabled(int panel, int control, bool enabled) override {
    ModelPanels::SetTimerEnabled(panel, control, enabled);
    OnGui([&] {
      timerOn_ = enabled;
      if (enabled) SetTimer(hub_, kTickTimer, TickMs(), nullptr);
      else KillTimer(hub_, kTickTimer);
    });
  }
  double GetTimerInterval(int, int) override { return interval_; }
  void SetToolTip(int panel, int control, const std::string& text) override {
    ModelPanels::SetToolTip(panel, control, text);
    OnGui([&] {
      Sheet* p = nullptr;
      Ctrl* c = At(panel, control, &p);
      if (c) Tip(*p, *c, W(text));
    });
  }
  void SetPanelTitle(int panel, const std::string& title) override {
    ModelPanels::SetPanelTitle(panel, title);
    OnGui([&] {
      if (Sheet* p = Get(panel)) SetWindowTextW(p->hwnd, W(title).c_str());
    });
  }
  void MessagePopup(const std::string& title, const std::string& message) override {
    PopupButtons ok;
    ok.b1 = "OK";
    ok.enter = ok.escape = 1;
    GenericMessagePopup(title, message, ok);
  }
  int GenericMessagePopup(const std::string& title, const std::string& message, const PopupButtons& b) override {
    return OnGui([&] { return RunMessage(W(title), W(message), b); });
  }
  void SetWaitCursor(bool on) override {
    waitCursor_ = on;
    OnGui([&] {
      POINT pt;
      GetCursorPos(&pt);
      SetCursorPos(pt.x, pt.y);  // asks the window under the pointer for its cursor again
      SetCursor(LoadCursorW(nullptr, on ? IDC_WAIT : IDC_ARROW));
    });
  }
  void ProcessDrawEvents() override {
    if (GetCurrentThreadId() != gui_) return;
    MSG m;
    while (PeekMessageW(&m, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessageW(&m);
  }
  void RunUserInterface() override {
    BeginRun();
    MSG m;
    while (!Quitting() && GetMessageW(&m, nullptr, 0, 0) > 0) Pump(m);
  }
  void QuitUserInterface() override {
    ModelPanels::QuitUserInterface();
    PostMessageW(hub_, WM_NULL, 0, 0);  // wakes the loop that waits for a message
  }
  void ResetTimer() override {
    ModelPanels::ResetTimer();
    OnGui([&] {
      if (timerOn_) SetTimer(hub_, kTickTimer, TickMs(), nullptr);
    });
  }
  bool OpenDocumentInDefaultViewer(const std::string& path) override {
    return OnGui([&] {
      auto r = reinterpret_cast<INT_PTR>(ShellExecuteW(PanelWindow(MainPanel()), L"open", Widen(path).c_str(),
                                                        nullptr, nullptr, SW_SHOWNORMAL));
      return r > 32;
    });
  }

  // --- Test view ---

  HWND PanelWindow(int panel) override {
    Sheet* p = Get(panel);
    return p ? p->hwnd : nullptr;
  }
  HWND Control(int panel, int control) override {
    Ctrl* c = At(panel, control);
    return c ? c->hwnd : nullptr;
  }
  HWND ToolTips(int panel) override {
    Sheet* p = Get(panel);
    return p ? p->tips : nullptr;
  }
  std::wstring BarText(int panel, int control) override {
    Ctrl* c = At(panel, control);
    return c && c->bar ? c->text : std::wstring();
  }
  bool LightOn(int panel, int control) override {
    Ctrl* c = At(panel, control);
    return c && c->light && c->on;
  }
  std::wstring LightText(int panel, int control) override {
    Ctrl* c = At(panel, control);
    return c && c->light ? c->text : std::wstring();
  }

  // --- Window procedures ---

  LRESULT HubMessage(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
      case kCall:
        (*reinterpret_cast<std::function<void()>*>(lp))();
        return 0;
      case WM_TIMER:
        if (wp == kTickTimer) Dispatch({MainPanel(), MAIN_TIMER, EVENT_TIMER_TICK});
        return 0;
      case kRelayout:
        relayoutPosted_ = false;
        for (auto& [h, p] : panels_) Relayout(*p);
        return 0;
      case kDestroy: {
        HWND hwnd = reinterpret_cast<HWND>(lp);
        auto it = retired_.find(hwnd);
        if (it != retired_.end()) {
          DestroyPanelWindow(*it->second);
          retired_.erase(it);
        }
        return 0;
      }
    }
    return DefWindowProcW(hub_, msg, wp, lp);
  }

  LRESULT PanelMessage(Sheet& p, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
      case WM_COMMAND: {
        const int id = LOWORD(wp);
        if (!lp && id == IDOK) {
          // Enter: the panel's default button, as if clicked.
          Ctrl* c = Ctl(p, p.defaultControl);
          if (c && IsWindowEnabled(c->hwnd) && IsWindowVisible(c->hwnd)) SendMessageW(c->hwnd, BM_CLICK, 0, 0);
          return 0;
        }
        if (lp && HIWORD(wp) == BN_CLICKED && id > kControlIdBase) {
          Ctrl* c = Ctl(p, id - kControlIdBase);
          if (c && c->button) Dispatch({p.handle, c->number, EVENT_COMMIT});
        }
        return 0;
      }
      case WM_CLOSE:
        Dispatch({p.handle, 0, EVENT_CLOSE});  // the loader decides whether the window goes
        return 0;
      case WM_SIZE:
        if (wp != SIZE_MINIMIZED) Relayout(p);
        return 0;
      case WM_GETMINMAXINFO: {
        auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
        if (p.form && p.resource == kResMainPanel) {
          SIZE s = Outer(p.hwnd, minClient_.cx, minClient_.cy);
          mm->ptMinTrackSize = {s.cx, s.cy};
        }
        return 0;
      }
      case WM_DPICHANGED: {
        p.dpi = HIWORD(wp);
        const RECT* r = reinterpret_cast<const RECT*>(lp);
        SetWindowPos(p.hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        Relayout(p);
        return 0;
      }
      case WM_SETCURSOR:
        if (waitCursor_ && LOWORD(lp) == HTCLIENT) {
          SetCursor(LoadCursorW(nullptr, IDC_WAIT));
          return TRUE;
        }
        break;
      case WM_CTLCOLORSTATIC:
      case WM_CTLCOLORBTN: {
        HDC dc = reinterpret_cast<HDC>(wp);
        Ctrl* c = ByWindow(p, reinterpret_cast<HWND>(lp));
        if (c && c->status) {
          SetBkColor(dc, GetSysColor(COLOR_WINDOW));
          return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        }
        SetBkMode(dc, TRANSPARENT);
        if (c && !IsWindowEnabled(c->hwnd)) ::SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
        else if (c && c->color != CLR_INVALID) ::SetTextColor(dc, c->color);
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
      }
      case WM_DRAWITEM: {
        auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
        Ctrl* c = ByWindow(p, di->hwndItem);
        if (c && c->light) DrawLight(p, *c, di->hDC, di->rcItem);
        return TRUE;
      }
    }
    return DefWindowProcW(p.hwnd, msg, wp, lp);
  }

  // msctls_progress32 keeps the position; the program paints it, so that its colour (red
  // while it runs, green when done) shows under every visual style, and the percentage on it.
  LRESULT BarPaint(Ctrl& c, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_ERASEBKGND) return 1;
    if (msg != WM_PAINT) return DefSubclassProc(hwnd, msg, wp, lp);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT rc;
    GetClientRect(hwnd, &rc);
    FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNSHADOW));
    InflateRect(&rc, -1, -1);
    FillRect(dc, &rc, GetSysColorBrush(COLOR_WINDOW));
    PBRANGE range{};
    SendMessageW(hwnd, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    const int pos = static_cast<int>(SendMessageW(hwnd, PBM_GETPOS, 0, 0));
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

  // Every message of the thread goes through here: Enter, Escape and Tab work in the panels.
  void Pump(MSG& m) {
    HWND root = m.hwnd ? GetAncestor(m.hwnd, GA_ROOT) : nullptr;
    if (root && IsPanelWindow(root) && IsDialogMessageW(root, &m)) return;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }

 protected:
  // A worker waits on its own thread; on the window's thread the window keeps running.
  bool AwaitNext(int panel) override {
    if (GetCurrentThreadId() != gui_) return AwaitCommit(panel, POPUP_NEXT);
    return AwaitCommit(panel, POPUP_NEXT, [this] {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) Pump(m);
    });
  }

 private:
  Sheet* Get(int panel) {
    auto it = panels_.find(panel);
    return it == panels_.end() ? nullptr : it->second.get();
  }
  // Control `control` of panel `panel`, and the panel, or null.
  Ctrl* At(int panel, int control, Sheet** sheet = nullptr) {
    Sheet* p = Get(panel);
    if (sheet) *sheet = p;
    return p ? Ctl(*p, control) : nullptr;
  }
  static Ctrl* Ctl(Sheet& p, int control) {
    auto it = p.controls.find(control);
    return it == p.controls.end() ? nullptr : &it->second;
  }
  static Ctrl* ByWindow(Sheet& p, HWND hwnd) {
    if (!hwnd) return nullptr;
    int id = GetDlgCtrlID(hwnd) - kControlIdBase;
    Ctrl* c = Ctl(p, id);
    return c && c->hwnd == hwnd ? c : nullptr;
  }
  bool IsPanelWindow(HWND hwnd) {
    for (auto& [h, p] : panels_)
      if (p->hwnd == hwnd) return true;
    return false;
  }
  UINT TickMs() {
    auto ms = clock_.Scaled(interval_).count();
    return static_cast<UINT>(std::max<long long>(USER_TIMER_MINIMUM, ms));
  }
  void ScheduleRelayout() {
    if (relayoutPosted_) return;
    relayoutPosted_ = true;
    PostMessageW(hub_, kRelayout, 0, 0);
  }
  void EnableMainIfNoPopup() {
    Sheet* main = Get(MainPanel());
    if (!main || TopPopup() != 0) return;
    EnableWindow(main->hwnd, TRUE);
    if (IsWindowVisible(main->hwnd)) SetForegroundWindow(main->hwnd);
  }
  void DestroyPanelWindow(Sheet& p) {
    if (!p.hwnd) return;
    SetWindowLongPtrW(p.hwnd, GWLP_USERDATA, 0);
    if (p.tips) DestroyWindow(p.tips);
    DestroyWindow(p.hwnd);
    p.hwnd = nullptr;
  }

  // The panel file's controls for model panel `h`; negative when the file cannot be read.
  int Build(int h, int resource) {
    std::string error;
    auto form = ReadForm(Widen(dir_ + "/Velmar-loader-" + std::to_string(resource) + ".ui"), &error);
    if (!form) return -1;
    auto panel = std::make_unique<Sheet>();
    Sheet& p = *panel;
    p.owner = this;
    p.handle = h;
    p.resource = resource;
    const bool main = resource == kResMainPanel;
    Sheet* mainPanel = main ? nullptr : Get(MainPanel());
    DWORD style = main ? WS_OVERLAPPEDWINDOW : (WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_DLGFRAME);
    p.hwnd = CreateWindowExW(main ? WS_EX_APPWINDOW : WS_EX_DLGMODALFRAME, kPanelClass,
                             form->Prop(L"windowTitle").c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                             640, 480, mainPanel ? mainPanel->hwnd : nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!p.hwnd) return -2;
    SetWindowLongPtrW(p.hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&p));
    p.dpi = DpiOf(p.hwnd);
    p.tips = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, p.hwnd, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    const auto& names = ControlNames(resource);
    std::map<std::wstring, int> numbers;
    for (auto& [n, name] : names) numbers[Widen(name)] = n;
    ForEachWidget(*form, [&](FormWidget& w, FormWidget* frame) {
      auto it = numbers.find(w.name);
      if (it == numbers.end()) return;
      Ctrl& c = p.controls[it->second];
      c.number = it->second;
      c.form = &w;
      c.owner = this;
      if (frame) {
        auto f = numbers.find(frame->name);
        if (f != numbers.end()) c.frame = f->second;
      }
      p.numbers[&w] = c.number;
      CreateControl(p, c);
    });
    if (main) {
      double interval = _wtof(form->Prop(L"timerInterval").c_str());
      interval_ = interval > 0 ? interval : 1.0;
    }
    p.form = std::move(form);
    panels_[h] = std::move(panel);
    return 0;
  }

  void CreateControl(Sheet& p, Ctrl& c) {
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
      style |= BS_GROUPBOX;
    } else if (w.cls == L"QPlainTextEdit") {
      cls = L"EDIT";
      style |= WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY;
      ex |= WS_EX_CLIENTEDGE;
      c.status = true;
    } else if (w.cls == L"QProgressBar") {
      cls = PROGRESS_CLASSW;
      style |= PBS_SMOOTH;
      c.bar = true;
      c.text = w.Prop(L"format");
      shown.clear();
    } else if (w.Prop(L"velmarKind") == L"light") {
      style |= SS_OWNERDRAW;
      c.light = true;
      c.text = w.Prop(L"labelText");
      shown.clear();
    } else {
      style |= SS_NOPREFIX | (w.Flag(L"wordWrap") ? SS_LEFT : SS_LEFTNOWORDWRAP);
      if (w.Prop(L"alignment").find(L"AlignCenter") != std::wstring::npos) style = (style & ~SS_LEFTNOWORDWRAP) | SS_CENTER;
      c.label = true;
      c.defaultText = text;
    }
    c.color = ParseColor(w.style.count(L"color") ? w.style.at(L"color") : L"");
    c.hwnd = CreateWindowExW(ex, cls, shown.c_str(), style, 0, 0, 10, 10, p.hwnd,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(kControlIdBase + c.number)),
                             GetModuleHandleW(nullptr), nullptr);
    if (!c.hwnd) return;
    if (c.status) SendMessageW(c.hwnd, EM_SETLIMITTEXT, 0, 0);  // its tail is kept by AppendStatus
    if (c.bar) {
      SendMessageW(c.hwnd, PBM_SETRANGE32, 0, 100);
      SendMessageW(c.hwnd, PBM_SETPOS, static_cast<WPARAM>(_wtoi(w.Prop(L"value").c_str())), 0);
      SetWindowSubclass(c.hwnd, &Win32Panels::BarProc, 1, reinterpret_cast<DWORD_PTR>(&c));
    }
    SendMessageW(c.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(FontFor(c, p.dpi)), FALSE);
    if (!w.Prop(L"toolTip").empty()) Tip(p, c, w.Prop(L"toolTip"));
  }

  static LRESULT CALLBACK BarProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
    auto* c = reinterpret_cast<Ctrl*>(data);
    return c->owner->BarPaint(*c, hwnd, msg, wp, lp);
  }

  void Tip(Sheet& p, Ctrl& c, const std::wstring& text) {
    if (!p.tips) return;
    TOOLINFOW ti{};
    ti.cbSize = TTTOOLINFOW_V2_SIZE;  // the size every comctl32 takes
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = p.hwnd;
    ti.uId = reinterpret_cast<UINT_PTR>(c.hwnd);
    std::wstring copy = text;
    ti.lpszText = copy.data();
    TOOLINFOW known = ti;
    known.lpszText = nullptr;
    const bool added = SendMessageW(p.tips, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&known)) != 0;
    SendMessageW(p.tips, added ? TTM_UPDATETIPTEXTW : TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  }

  void ApplyEnabled(Sheet& p, Ctrl& c) {
    Ctrl* group = c.frame ? Ctl(p, c.frame) : nullptr;
    EnableWindow(c.hwnd, !c.dimmed && !(group && group->dimmed));
    InvalidateRect(c.hwnd, nullptr, TRUE);
  }

  // Fonts from the panel file's style: size in points, bold, fixed pitch; the system's
  // message font otherwise, all at the panel's DPI.
  HFONT FontFor(const Ctrl& c, UINT dpi) {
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

  FormSize Measure(Sheet& p, const FormWidget& w, int available) {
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
    RECT r{0, 0, std::max(available, px(40)), 0};
    const bool wrap = c->label && w.Flag(L"wordWrap");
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
      if (pad != w.style.end()) swscanf(pad->second.c_str(), L"%dpx %dpx", &padV, &padH);
      int minW = w.cls == L"QPushButton" ? px(80) : 0;
      return {std::max(minW, tw + 2 * px(padH)), th + 2 * px(padV)};
    }
    if (w.cls == L"QRadioButton" || w.cls == L"QCheckBox") return {tw + px(24), std::max(th, px(16)) + px(4)};
    if (c->light) return {th + px(8) + tw + px(4), th + px(4)};
    if (c->bar) return {px(120), std::max(th + px(8), px(w.StyleNumber(L"min-height", 24)))};
    if (c->status) return {px(200), tm.tmHeight * 4};
    return {tw + px(2), th + px(2)};
  }

  void Relayout(Sheet& p) {
    if (!p.form || !p.hwnd) return;
    RECT rc;
    GetClientRect(p.hwnd, &rc);
    FormSize need = LayOut(*p.form, rc.right, rc.bottom, p.dpi / 96.0,
                           [&](const FormWidget& w, int available) { return Measure(p, w, available); });
    if (p.resource == kResMainPanel) minClient_ = {need.w, std::min<LONG>(need.h, rc.bottom)};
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
      MapWindowPoints(nullptr, p.hwnd, reinterpret_cast<POINT*>(&now), 2);
      const FormRect& r = c.form->rect;
      if (now.left == r.x && now.top == r.y && now.right - now.left == r.w && now.bottom - now.top == r.h) continue;
      moved = true;
      if (batch) batch = DeferWindowPos(batch, c.hwnd, nullptr, r.x, r.y, r.w, r.h, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (batch) EndDeferWindowPos(batch);
    if (moved) InvalidateRect(p.hwnd, nullptr, TRUE);
  }

  // The main panel at its designed size, made smaller to fit the screen's work area: the
  // status box gives up height so the bottom row of buttons stays on the screen.
  void FitMain(Sheet& p) {
    const double s = p.dpi / 96.0;
    int w = 860, h = 640;
    swscanf(p.form->Prop(L"geometry").c_str(), L"%*d %*d %d %d", &w, &h);
    int cw = static_cast<int>(w * s), ch = static_cast<int>(h * s);
    FormSize need = LayOut(*p.form, cw, ch, s, [&](const FormWidget& fw, int a) { return Measure(p, fw, a); });
    cw = std::max(cw, need.w);
    ch = std::max(ch, need.h);
    RECT work = WorkArea(p.hwnd);
    SIZE outer = Outer(p.hwnd, cw, ch);
    const int extraW = outer.cx - cw, extraH = outer.cy - ch;
    cw = std::min<int>(cw, work.right - work.left - extraW);
    ch = std::min<int>(ch, work.bottom - work.top - extraH);
    PlaceInside(p.hwnd, Outer(p.hwnd, cw, ch), nullptr);
    Relayout(p);
  }

  // A popup as wide as its file asks and as high as its text needs, centred on the main panel.
  void FitPopup(Sheet& p) {
    const double s = p.dpi / 96.0;
    int minW = 400, minH = 0;
    swscanf(p.form->Prop(L"minimumSize").c_str(), L"%d %d", &minW, &minH);
    int cw = static_cast<int>(minW * s);
    FormSize need = LayOut(*p.form, cw, 1, s, [&](const FormWidget& fw, int a) { return Measure(p, fw, a); });
    cw = std::max(cw, need.w);
    Sheet* main = Get(MainPanel());
    PlaceInside(p.hwnd, Outer(p.hwnd, cw, need.h), main && main != &p ? main->hwnd : nullptr);
    Relayout(p);
  }

  void DrawLight(Sheet& p, const Ctrl& c, HDC dc, RECT rc) {
    FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
    const double s = p.dpi / 96.0;
    TEXTMETRICW tm;
    GetTextMetricsW(dc, &tm);
    int d = std::min<int>(tm.tmHeight, rc.bottom - rc.top - 2);
    int top = rc.top + (rc.bottom - rc.top - d) / 2;
    HBRUSH brush = CreateSolidBrush(c.on ? kLightOn : kLightOff);
    HPEN pen = CreatePen(PS_SOLID, 1, c.on ? RGB(0x17, 0x86, 0x31) : RGB(0x9a, 0xa0, 0xa6));
    HGDIOBJ oldBrush = SelectObject(dc, brush), oldPen = SelectObject(dc, pen);
    Ellipse(dc, rc.left + 1, top, rc.left + 1 + d, top + d);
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

  static void AppendStatus(HWND edit, const std::string& text) {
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
      SendMessageW(edit, EM_SETSEL, 0, std::min(cut, len));
      SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
      len = GetWindowTextLengthW(edit);
    }
    SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(len), static_cast<LPARAM>(len));
    SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(out.c_str()));
    SendMessageW(edit, EM_SCROLLCARET, 0, 0);
  }

  // A popup of the loader's own: the message, up to three buttons, Enter and Escape bound
  // as asked. Modal: the window's messages (and the timer) keep flowing until it is answered.
  int RunMessage(const std::wstring& title, const std::wstring& message, const PopupButtons& b) {
    Sheet* main = Get(MainPanel());
    HWND owner = main ? main->hwnd : nullptr;
    MessageBoxState st;
    st.buttons = &b;
    HWND box = CreateWindowExW(WS_EX_DLGMODALFRAME, kMessageClass, title.c_str(),
                               WS_POPUP | WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT, 300, 200, owner,
                               nullptr, GetModuleHandleW(nullptr), &st);
    if (!box) return b.escape;
    const UINT dpi = DpiOf(box);
    const double s = dpi / 96.0;
    auto px = [s](double v) { return static_cast<int>(std::lround(v * s)); };
    Ctrl probe;
    FormWidget plain;
    probe.form = &plain;
    HFONT font = FontFor(probe, dpi);
    HDC dc = GetDC(box);
    HGDIOBJ old = SelectObject(dc, font);
    RECT tr{0, 0, px(460), 0};
    DrawTextW(dc, message.c_str(), -1, &tr, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    const std::string* labels[] = {&b.b1, &b.b2, &b.b3};
    std::vector<std::pair<int, int>> buttons;  // number, width
    int rowW = 0, bh = 0;
    for (int i = 0; i < 3; ++i) {
      if (labels[i]->empty()) continue;
      RECT br{0, 0, 0, 0};
      std::wstring t = W(*labels[i]);
      DrawTextW(dc, t.c_str(), -1, &br, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
      int bw = std::max(px(80), static_cast<int>(br.right) + px(20));
      bh = std::max<int>(bh, br.bottom + px(12));
      buttons.push_back({i + 1, bw});
      rowW += bw + (rowW ? px(8) : 0);
    }
    SelectObject(dc, old);
    ReleaseDC(box, dc);
    const int m = px(14);
    const int cw = std::max<int>({tr.right + 2 * m, rowW + 2 * m, px(260)});
    const int ch = m + tr.bottom + m + bh + m;
    HWND text = CreateWindowExW(0, L"STATIC", message.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, m, m,
                                cw - 2 * m, tr.bottom, box, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kMessageTextId)),
                                GetModuleHandleW(nullptr), nullptr);
    SendMessageW(text, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    int x = cw - m - rowW;
    HWND focus = nullptr;
    for (auto [number, bw] : buttons) {
      DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (number == b.enter ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
      HWND bt = CreateWindowExW(0, L"BUTTON", ButtonText(W(*labels[number - 1])).c_str(), style, x, ch - m - bh, bw, bh,
                                box, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kMessageButtonId + number)),
                                GetModuleHandleW(nullptr), nullptr);
      SendMessageW(bt, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
      if (number == b.active || !focus) focus = bt;
      x += bw + px(8);
    }
    PlaceInside(box, Outer(box, cw, ch), owner && IsWindowVisible(owner) ? owner : nullptr);
    const bool ownerWasEnabled = owner && IsWindowEnabled(owner);
    if (owner) EnableWindow(owner, FALSE);
    ShowWindow(box, SW_SHOW);
    SetForegroundWindow(box);
    if (focus) SetFocus(focus);
    MSG msg;
    while (!st.done && !Quitting() && GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (IsDialogMessageW(box, &msg)) continue;
      Pump(msg);
    }
    if (owner && ownerWasEnabled) EnableWindow(owner, TRUE);
    DestroyWindow(box);
    if (owner && IsWindowVisible(owner) && ownerWasEnabled) SetForegroundWindow(owner);
    return st.done ? st.result : b.escape;
  }

  std::string dir_;
  HWND hub_;
  DWORD gui_ = 0;
  std::map<int, std::unique_ptr<Sheet>> panels_;   // the window's thread only
  std::map<HWND, std::unique_ptr<Sheet>> retired_;
  std::map<std::tuple<int, bool, bool>, HFONT> fonts_;
  SIZE minClient_{0, 0};
  std::atomic<double> interval_{1.0};  // set by the window's thread, read by the worker
  bool timerOn_ = false;
  bool relayoutPosted_ = false;
  std::atomic<bool> waitCursor_{false};
};

LRESULT CALLBACK HubProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* owner = reinterpret_cast<Win32Panels*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return owner ? owner->HubMessage(msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* p = reinterpret_cast<Sheet*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!p || !p->form) {
    if (msg == WM_CLOSE) return 0;  // not before the loader knows of it
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  return p->owner->PanelMessage(*p, msg, wp, lp);
}

LRESULT CALLBACK MessageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* st = reinterpret_cast<MessageBoxState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (st) {
    auto answer = [st](int number) {
      if (number < 1 || number > 3) return;
      st->result = number;
      st->done = true;
    };
    if (msg == WM_COMMAND) {
      const int id = LOWORD(wp);
      if (!lp && id == IDOK) answer(st->buttons->enter);        // Enter
      else if (!lp && id == IDCANCEL) answer(st->buttons->escape);  // Escape
      else if (HIWORD(wp) == BN_CLICKED && id > kMessageButtonId) answer(id - kMessageButtonId);
      return 0;
    }
    if (msg == WM_CLOSE) {
      answer(st->buttons->escape);  // the close box is Escape; without one it does nothing
      return 0;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

bool RegisterClasses() {
  static const bool done = [] {
    INITCOMMONCONTROLSEX icc{};
    icc.dwSize = sizeof icc;
    icc.dwICC = ICC_PROGRESS_CLASS | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&icc);
    HINSTANCE inst = GetModuleHandleW(nullptr);
    // The program's own icon (resource 1); the test programs have none and take Windows'.
    HICON icon = LoadIconW(inst, MAKEINTRESOURCEW(1));
    if (!icon) icon = LoadIconW(nullptr, IDI_APPLICATION);
    WNDCLASSEXW hub{};
    hub.cbSize = sizeof hub;
    hub.lpfnWndProc = HubProc;
    hub.hInstance = inst;
    hub.lpszClassName = kHubClass;
    WNDCLASSEXW panel{};
    panel.cbSize = sizeof panel;
    panel.lpfnWndProc = PanelProc;
    panel.hInstance = inst;
    panel.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    panel.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    panel.hIcon = icon;
    panel.lpszClassName = kPanelClass;
    WNDCLASSEXW message = panel;
    message.lpfnWndProc = MessageProc;
    message.lpszClassName = kMessageClass;
    return RegisterClassExW(&hub) && RegisterClassExW(&panel) && RegisterClassExW(&message);
  }();
  return done;
}

}  // namespace

std::unique_ptr<PanelServices> MakeWin32Panels(Clock& clock, const std::string& panelDir, Win32Window** window) {
  BecomeDpiAware();
  if (!RegisterClasses()) return nullptr;
  // Without a display (Wine with no X server) no window can be made: the terminal serves.
  HWND probe = CreateWindowExW(0, kPanelClass, L"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  if (!probe) return nullptr;
  DestroyWindow(probe);
  HWND hub = CreateWindowExW(0, kHubClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!hub) return nullptr;
  auto panels = std::make_unique<Win32Panels>(clock, panelDir, hub);
  if (window) *window = panels.get();
  return panels;
}

const char* WindowName() { return "Windows window"; }

std::unique_ptr<PanelServices> MakeWindow(int&, char**, Clock& clock, const std::string& panelDir) {
  auto ui = MakeWin32Panels(clock, panelDir);
  // Started from Explorer the program has a console of its own: the window replaces it.
  DWORD ids[2];
  if (ui && GetConsoleProcessList(ids, 2) == 1) ShowWindow(GetConsoleWindow(), SW_HIDE);
  return ui;
}

}  // namespace velmar
