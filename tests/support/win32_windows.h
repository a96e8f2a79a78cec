// What a user's tool reads of a window, from any thread or process: its class and its text.
#pragma once

#include <windows.h>

#include <string>

namespace velmar::test {

inline std::wstring ClassOf(HWND hwnd) {
  wchar_t buf[64] = {};
  GetClassNameW(hwnd, buf, 64);
  return buf;
}

// WM_GETTEXT, not GetWindowText: the control may be another thread's or process's.
inline std::wstring TextOf(HWND hwnd) {
  std::wstring buf(1 << 16, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()), SMTO_ABORTIFHUNG,
                           5000, &copied))
    copied = 0;
  buf.resize(copied);
  return buf;
}

}  // namespace velmar::test
