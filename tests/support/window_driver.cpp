// Plays the technician in the loader's window from another process, one command a line:
//   click N   presses control N of the main panel          -> "ok" | "no"
//   popup     the text of the popup that is up, if any     -> "popup <text>" | "none"
//   enter     presses Enter in that popup, waits it is gone -> "ok" | "stuck" | "none"
//   text N    the text of control N of the main panel      -> "text <text>"
//   title     the main panel's title                       -> "title <text>"
//   ptitle    the title of the popup that is up, if any     -> "ptitle <text>" | "none"
// Texts are UTF-8 on one line: line breaks become spaces.
#include <windows.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "front/win32/panel_win32.h"
#include "platform/os/win32/wide.h"
#include "support/win32_windows.h"
#include "catalogue/controls.h"

namespace {

using velmar::kControlIdBase;
using velmar::test::ClassOf;

// One line of UTF-8: line breaks become spaces.
std::string LineOf(HWND hwnd) {
  std::string t = velmar::Narrow(velmar::test::TextOf(hwnd));
  for (char& c : t)
    if (c == '\r' || c == '\n') c = ' ';
  return t;
}

struct Found {
  HWND main = nullptr, popup = nullptr;
  bool message = false;
};

Found Look() {
  Found f;
  EnumWindows(
      [](HWND hwnd, LPARAM out) -> BOOL {
        auto* f = reinterpret_cast<Found*>(out);
        if (!IsWindowVisible(hwnd)) return TRUE;
        std::wstring cls = ClassOf(hwnd);
        if (cls == velmar::kMessageClass) {
          f->popup = hwnd;
          f->message = true;
        } else if (cls == velmar::kPanelClass) {
          if (GetWindow(hwnd, GW_OWNER)) {
            if (!f->message) f->popup = hwnd;
          } else {
            f->main = hwnd;
          }
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&f));
  return f;
}

// The popup that is up, waiting a little for one to come.
Found WaitPopup(int ms) {
  for (int waited = 0;; waited += 50) {
    Found f = Look();
    if (f.popup || waited >= ms) return f;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string PopupText(const Found& f) {
  HWND text = GetDlgItem(f.popup, f.message ? velmar::kMessageTextId : kControlIdBase + velmar::POPUP_TEXT);
  return text ? LineOf(text) : std::string();
}

}  // namespace

int main() {
  std::string line;
  std::cout << "ready" << std::endl;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string command = line.substr(0, line.find(' '));
    int n = line.find(' ') == std::string::npos ? 0 : std::atoi(line.c_str() + line.find(' ') + 1);
    if (command == "click") {
      Found f = Look();
      HWND b = f.main ? GetDlgItem(f.main, kControlIdBase + n) : nullptr;
      if (b && IsWindowEnabled(b) && IsWindowEnabled(f.main)) {
        PostMessageW(b, BM_CLICK, 0, 0);
        std::cout << "ok" << std::endl;
      } else {
        std::cout << "no" << std::endl;
      }
    } else if (command == "popup") {
      Found f = WaitPopup(1000);
      if (f.popup) std::cout << "popup " << PopupText(f) << std::endl;
      else std::cout << "none" << std::endl;
    } else if (command == "enter") {
      Found f = Look();
      if (!f.popup) {
        std::cout << "none" << std::endl;
        continue;
      }
      // To the control with the focus, as a key: through the loader's own dialog keys.
      GUITHREADINFO gi{};
      gi.cbSize = sizeof gi;
      DWORD thread = GetWindowThreadProcessId(f.popup, nullptr);
      HWND target = GetGUIThreadInfo(thread, &gi) && gi.hwndFocus && GetAncestor(gi.hwndFocus, GA_ROOT) == f.popup
                        ? gi.hwndFocus
                        : f.popup;
      PostMessageW(target, WM_KEYDOWN, VK_RETURN, 0x001C0001);
      PostMessageW(target, WM_KEYUP, VK_RETURN, 0xC01C0001);
      bool gone = false;
      for (int i = 0; i < 200 && !gone; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gone = !IsWindow(f.popup) || !IsWindowVisible(f.popup);
      }
      std::cout << (gone ? "ok" : "stuck") << std::endl;
    } else if (command == "text") {
      Found f = Look();
      HWND c = f.main ? GetDlgItem(f.main, kControlIdBase + n) : nullptr;
      std::cout << "text " << (c ? LineOf(c) : std::string()) << std::endl;
    } else if (command == "ptitle") {
      Found f = WaitPopup(1000);
      if (f.popup) std::cout << "ptitle " << LineOf(f.popup) << std::endl;
      else std::cout << "none" << std::endl;
    } else if (command == "title") {
      Found f = Look();
      std::cout << "title " << (f.main ? LineOf(f.main) : std::string()) << std::endl;
    } else {
      std::cout << "unknown " << command << std::endl;
    }
  }
  return 0;
}
