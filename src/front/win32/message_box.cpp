// Message popups: the window's own, with the loader's buttons, Enter and Escape, asked from
// any thread.
#include "front/win32/panels.h"

#include <algorithm>
#include <cmath>

#include "catalogue/controls.h"

namespace velmar::win32 {

// Shows a modal message window and returns the number of the chosen button. GenericMessagePopup
// goes through OnGui to RunMessage, which measures text and buttons, builds the window around them
// and runs its own message loop. MessageProc writes the answer into the MessageBoxState on
// RunMessage's stack, and its done flag ends that loop. The owner window is disabled meanwhile,
// but messages for other windows still go through Pump, so timers and calls to the hub keep
// running.
void Win32Panels::MessagePopup(const std::string& title, const std::string& message) {
  PopupButtons ok;
  ok.b1 = "OK";
  ok.enter = ok.escape = 1;
  GenericMessagePopup(title, message, ok);
}
int Win32Panels::GenericMessagePopup(const std::string& title, const std::string& message, const PopupButtons& b) {
  return OnGui([&] { return RunMessage(W(title), W(message), b); });
}
int Win32Panels::RunMessage(const std::wstring& title, const std::wstring& message, const PopupButtons& b) {
  Sheet* main = Get(MainPanel());
  HWND owner = main ? main->hwnd : nullptr;
  MessageBoxState st;
  st.buttons = &b;
  HWND box = CreateWindowExW(WS_EX_DLGMODALFRAME, kMessageClass, title.c_str(),
                             WS_POPUP | WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT, 300, 200, owner,
                             nullptr, GetModuleHandleW(nullptr), &st);
  // Without a window nobody can answer, so the result is the same as for Escape.
  if (!box) return b.escape;
  const UINT dpi = DpiOf(box);
  const double s = dpi / 96.0;
  auto px = [s](double v) { return static_cast<int>(std::lround(v * s)); };
  // A widget with no style makes FontFor fall back to its default of 9 points, normal weight.
  Ctrl probe;
  FormWidget plain;
  probe.form = &plain;
  HFONT font = FontFor(probe, dpi);
  HDC dc = GetDC(box);
  HGDIOBJ old = SelectObject(dc, font);
  RECT tr{0, 0, px(460), 0};
  // Only measures: tr starts with the widest line allowed and comes back with the size the wrapped
  // text needs.
  DrawTextW(dc, message.c_str(), -1, &tr, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
  const std::string* labels[] = {&b.b1, &b.b2, &b.b3};
  std::vector<std::pair<int, int>> buttons;  // number, width
  int rowW = 0, bh = 0;
  for (int i = 0; i < 3; ++i) {
    // An empty label means no button, and the others keep their numbers: with b1 and b3 set the
    // answers are 1 and 3.
    if (labels[i]->empty()) continue;
    RECT br{0, 0, 0, 0};
    std::wstring t = W(*labels[i]);
    DrawTextW(dc, t.c_str(), -1, &br, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    int bw = std::max(px(80), static_cast<int>(br.right) + px(20));
    bh = std::max<int>(bh, br.bottom + px(12));
    buttons.push_back({i + 1, bw});
    // The gap goes only between buttons: at 96 DPI widths of 80 and 100 make a row of 188.
    rowW += bw + (rowW ? px(8) : 0);
  }
  SelectObject(dc, old);
  ReleaseDC(box, dc);
  const int m = px(14);
  // The widest of text, button row and minimum wins. At 96 DPI a text of 200 needs 228 with
  // margins and a row of 188 needs 216, so the box gets 260.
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
    // The first button takes the focus unless a later one is b.active.
    if (number == b.active || !focus) focus = bt;
    x += bw + px(8);
  }
  PlaceInside(box, Outer(box, cw, ch), owner && IsWindowVisible(owner) ? owner : nullptr);
  // The owner may already be disabled, for instance by another popup. Then it must stay so after
  // this box closes.
  const bool ownerWasEnabled = owner && IsWindowEnabled(owner);
  if (owner) EnableWindow(owner, FALSE);
  ShowWindow(box, SW_SHOW);
  SetForegroundWindow(box);
  if (focus) SetFocus(focus);
  MSG msg;
  while (!st.done && !Quitting() && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // The box gets its own keys first. A message handled here must not reach Pump as well.
    if (IsDialogMessageW(box, &msg)) continue;
    Pump(msg);
  }
  // Enabled before the box is destroyed: Windows does not activate a disabled owner and could
  // bring another program's window to the front.
  if (owner && ownerWasEnabled) EnableWindow(owner, TRUE);
  DestroyWindow(box);
  if (owner && IsWindowVisible(owner) && ownerWasEnabled) SetForegroundWindow(owner);
  return st.done ? st.result : b.escape;
}
LRESULT CALLBACK MessageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // The state pointer arrives with the creation parameters. Messages sent before this one find no
  // state and get default handling.
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* st = reinterpret_cast<MessageBoxState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (st) {
    auto answer = [st](int number) {
      // A number outside 1 to 3, such as an escape value of 0, leaves the box open.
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

}  // namespace velmar::win32
