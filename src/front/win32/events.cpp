// Messages: the hub that runs the worker's requests, the panels' window procedure, the loop
// with its keyboard handling, the timer and the window classes.
#include "front/win32/panels.h"

#include <algorithm>
#include <cmath>
#include <windowsx.h>

#include "catalogue/controls.h"

namespace velmar::win32 {

// Routes window messages to the code that acts on them. HubProc and PanelProc find their object in
// the window's user data; the hub then runs handed-over calls, timer ticks, queued relayouts and
// delayed window destruction, while PanelMessage turns clicks and closing into Dispatch events and
// handles sizing and colours. Pump is the shared step for taking one message from the queue, used
// by AwaitNext here and by the message popup's loop. relayoutPosted_ ties ScheduleRelayout to the
// hub, so that many requests end in one pass.
LRESULT Win32Panels::HubMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    // lp is the address of the function object itself, which must stay alive until this message
    // has been handled.
    case kCall:
      (*reinterpret_cast<std::function<void()>*>(lp))();
      return 0;
    case WM_TIMER:
      if (wp == kTickTimer) Dispatch({MainPanel(), MAIN_TIMER, EVENT_TIMER_TICK});
      return 0;
    case kRelayout:
      // Cleared before the layouts run, so a request made during them posts a new pass instead of
      // being lost.
      relayoutPosted_ = false;
      for (auto& [h, p] : panels_) Relayout(*p);
      return 0;
    case kDestroy: {
      HWND hwnd = reinterpret_cast<HWND>(lp);
      auto it = retired_.find(hwnd);
      if (it != retired_.end()) {
        // The Sheet must outlive its window, hence destroy first and erase second. A handle that
        // is not in retired_ is ignored.
        DestroyPanelWindow(*it->second);
        retired_.erase(it);
      }
      return 0;
    }
  }
  return DefWindowProcW(hub_, msg, wp, lp);
}
LRESULT Win32Panels::PanelMessage(Sheet& p, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND: {
      const int id = LOWORD(wp);
      // A zero lp means no control sent this; IsDialogMessageW produces it for Enter. BM_CLICK
      // then makes the button send its own BN_CLICKED, which comes back through the branch below.
      // A disabled or hidden default button is left alone.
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
    case WM_QUERYENDSESSION:
      // A logoff or shutdown in the middle of a run would cut the instrument's update short:
      // refused, with the reason the run gave (ShutdownBlockReasonCreate), while it runs.
      return running_ ? FALSE : TRUE;
    case WM_SIZE:
      // A minimized window has no client area worth laying out.
      if (wp != SIZE_MINIMIZED) Relayout(p);
      return 0;
    case WM_GETMINMAXINFO: {
      auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
      if (p.form && IsMainResource(p.resource)) {
        // minClient_ is the client size found by the last Relayout, while Windows wants the size
        // with frame and caption.
        SIZE s = Outer(p.hwnd, minClient_.cx, minClient_.cy);
        mm->ptMinTrackSize = {s.cx, s.cy};
      }
      return 0;
    }
    case WM_DPICHANGED: {
      // The new DPI must be stored before SetWindowPos, which can send WM_SIZE and so lay out at
      // once. The Relayout after it covers the case where the size stays the same.
      p.dpi = HIWORD(wp);
      const RECT* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(p.hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      Relayout(p);
      return 0;
    }
    case WM_SETCURSOR:
      // Limited to the client area, so the borders keep their sizing cursors.
      if (waitCursor_ && LOWORD(lp) == HTCLIENT) {
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      HDC dc = reinterpret_cast<HDC>(wp);
      Ctrl* c = ByWindow(p, reinterpret_cast<HWND>(lp));
      // A read-only edit asks for its colours through WM_CTLCOLORSTATIC, like a label. This gives
      // the status box the window background instead of the panel's gray.
      if (c && c->status) {
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
      }
      SetBkMode(dc, TRANSPARENT);
      if (c && !IsWindowEnabled(c->hwnd)) ::SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
      else if (c && c->color != CLR_INVALID) ::SetTextColor(dc, c->color);
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lp);
      Ctrl* c = ByWindow(p, hdr->hwndFrom);
      // The result tells the list view which drawing stages to report next, so it has to be passed
      // back.
      if (c && c->table && hdr->code == NM_CUSTOMDRAW) return TableCustomDraw(*c, reinterpret_cast<NMLVCUSTOMDRAW*>(lp));
      return 0;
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
// Gives panel windows dialog keys such as Tab and Enter. When IsDialogMessageW returns true it has
// already processed the message, and dispatching it again would handle it twice.
void Win32Panels::Pump(MSG& m) {
  HWND root = m.hwnd ? GetAncestor(m.hwnd, GA_ROOT) : nullptr;
  if (root && IsPanelWindow(root) && IsDialogMessageW(root, &m)) return;
  TranslateMessage(&m);
  DispatchMessageW(&m);
}
// Another thread can simply wait, but the GUI thread has to keep pumping or the click it waits for
// would never arrive. Its idle step sleeps until input comes, for at most 50 ms, then empties the
// queue.
bool Win32Panels::AwaitNext(int panel) {
  if (GetCurrentThreadId() != gui_) return AwaitCommit(panel, POPUP_NEXT);
  return AwaitCommit(panel, POPUP_NEXT, [this] {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) Pump(m);
  });
}
UINT Win32Panels::TickMs() {
  // Raised to the system's minimum of 10 ms, so a scaled interval of 3 ms ticks every 10.
  auto ms = clock_.Scaled(interval_).count();
  return static_cast<UINT>(std::max<long long>(USER_TIMER_MINIMUM, ms));
}
void Win32Panels::ScheduleRelayout() {
  if (relayoutPosted_) return;
  relayoutPosted_ = true;
  PostMessageW(hub_, kRelayout, 0, 0);
}
void Win32Panels::EnableMainIfNoPopup() {
  Sheet* main = Get(MainPanel());
  // With a popup still open the main window stays disabled.
  if (!main || TopPopup() != 0) return;
  EnableWindow(main->hwnd, TRUE);
  if (IsWindowVisible(main->hwnd)) SetForegroundWindow(main->hwnd);
}
LRESULT CALLBACK HubProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* owner = reinterpret_cast<Win32Panels*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return owner ? owner->HubMessage(msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* p = reinterpret_cast<Sheet*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // True while Build is still creating controls and again once DestroyPanelWindow has cleared the
  // pointer. WM_CLOSE is swallowed because the default handling would destroy the window.
  if (!p || !p->form) {
    if (msg == WM_CLOSE) return 0;  // not before the loader knows of it
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  return p->owner->PanelMessage(*p, msg, wp, lp);
}

bool RegisterClasses() {
  // Runs once per process and keeps its result, so a failed registration is not tried again.
  static const bool done = [] {
    INITCOMMONCONTROLSEX icc{};
    icc.dwSize = sizeof icc;
    icc.dwICC = ICC_PROGRESS_CLASS | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES;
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

}  // namespace velmar::win32
