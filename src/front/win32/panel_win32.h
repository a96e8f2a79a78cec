// The native Windows window over the panel model: the panels are the Qt Designer files
// ("Velmar-loader-<resource>.ui") the Linux window loads, built into standard controls.
// Control identifiers are the loader's control numbers plus kControlIdBase.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/panel.h"

namespace velmar {

constexpr int kControlIdBase = 1000;
// Window classes, for tools that look for the loader's windows.
constexpr const wchar_t* kPanelClass = L"VelmarPanel";
constexpr const wchar_t* kMessageClass = L"VelmarMessage";
// Control identifiers in a message popup: its text, then buttons 1..3.
constexpr int kMessageTextId = 100;
constexpr int kMessageButtonId = 100;  // + the button's number

// What the window shows, for tests; the window's own thread only.
class Win32Window {
 public:
  virtual ~Win32Window() = default;
  virtual HWND PanelWindow(int panel) = 0;
  virtual HWND Control(int panel, int control) = 0;
  virtual HWND ToolTips(int panel) = 0;
  virtual std::wstring BarText(int panel, int control) = 0;  // the progress bar's text
  virtual bool LightOn(int panel, int control) = 0;
  virtual std::wstring LightText(int panel, int control) = 0;
};

// Null when no window can be made (no display). `window`, if given, gets the test view.
std::unique_ptr<PanelServices> MakeWin32Panels(Clock& clock, const std::string& panelDir,
                                               Win32Window** window = nullptr);

}  // namespace velmar
