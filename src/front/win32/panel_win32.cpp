// The native Windows window over the panel model: its factory. The parts are in the files
// beside it (panels.h lists them).
#include "front/win32/panel_win32.h"

#include "front/win32/panels.h"
#include "front/window.h"

namespace velmar {

using win32::BecomeDpiAware;
using win32::RegisterClasses;
using win32::Win32Panels;

std::unique_ptr<PanelServices> MakeWin32Panels(Clock& clock, const std::string& panelDir, Win32Window** window) {
  BecomeDpiAware();
  if (!RegisterClasses()) return nullptr;
  // Without a display (Wine with no X server) no window can be made: the terminal serves.
  HWND probe = CreateWindowExW(0, kPanelClass, L"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  if (!probe) return nullptr;
  DestroyWindow(probe);
  HWND hub = CreateWindowExW(0, win32::kHubClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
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
