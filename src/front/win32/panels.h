// The native window's parts, shared by the files that build it: the panels over the panel
// model, their controls, and the helpers for the screen. Internal to src/front/win32.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "front/form/form.h"
#include "front/model/panel_model.h"
#include "front/win32/panel_win32.h"
#include "platform/os/win32/wide.h"
#include "catalogue/catalogue.h"

namespace velmar::win32 {

inline constexpr UINT kCall = WM_APP + 1;       // lParam: std::function<void()>* to run on this thread
inline constexpr UINT kRelayout = WM_APP + 2;   // texts changed: place the controls again
inline constexpr UINT kDestroy = WM_APP + 3;    // lParam: a discarded panel's window
inline constexpr UINT_PTR kTickTimer = 1;
inline constexpr const wchar_t* kHubClass = L"VelmarHub";

inline const COLORREF kLightOn = RGB(0x1f, 0xb1, 0x41), kLightOff = RGB(0xb8, 0xbe, 0xc4);

// The window's main panel: the loader's, or a station's overview.
inline bool IsMainResource(int resource) { return resource == kResMainPanel || resource == kResStationPanel; }

// A catalogue text (Windows-1252) for the window.
inline std::wstring W(const std::string& cp1252) { return Widen(Cp1252ToUtf8(cp1252)); }

// A button shows '&' as a mnemonic; the loader's texts mean the character.
std::wstring ButtonText(const std::wstring& t);

// The loader's 0xRRGGBB as a COLORREF.
COLORREF FromRgb(unsigned rgb);

// "#rrggbb" as a COLORREF, or CLR_INVALID.
COLORREF ParseColor(const std::wstring& css);

// Per-monitor DPI calls arrived with Windows 10; older systems and Wine builds without them
// get the system DPI.
UINT DpiOf(HWND hwnd);

void BecomeDpiAware();

RECT WorkArea(HWND around);

// The window size around a client area.
SIZE Outer(HWND hwnd, int cw, int ch);

// Puts a window of `size` centred on `over` (or the work area), wholly inside the work area.
void PlaceInside(HWND hwnd, SIZE size, HWND over);

class Win32Panels;

struct Ctrl {
  int number = 0;
  HWND hwnd = nullptr;
  FormWidget* form = nullptr;
  int frame = 0;  // the group that holds it, 0 none
  bool light = false, status = false, bar = false, label = false, button = false, table = false;
  int progressColumn = -1;           // a table's column drawn as bars
  std::map<int, int> rowPercent;     // its bars' values, by row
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
  Win32Panels(Clock& clock, std::string dir, HWND hub);
  ~Win32Panels() override;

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

  int LoadPanel(int resource) override;
  void DisplayPanel(int panel) override;
  void SetActivePanel(int panel) override;
  void DiscardPanel(int panel) override;
  void InstallPopup(int panel) override;
  void RemovePopup() override;
  void SetCtrlVal(int panel, int control, const std::string& text) override;
  void SetCtrlVal(int panel, int control, double value) override;
  double GetCtrlVal(int panel, int control) override;
  void ResetTextBox(int panel, int control, const std::string& text) override;
  void DefaultCtrl(int panel, int control) override;
  void SetDimmed(int panel, int control, bool dimmed) override;
  void SetLabel(int panel, int control, const std::string& label) override;
  void SetTextColor(int panel, int control, unsigned rgb) override;
  void SetTextBold(int panel, int control, bool bold) override;
  void SetFillColor(int panel, int control, unsigned rgb) override;
  void SetTimerEnabled(int panel, int control, bool enabled) override;
  void SetTableCell(int panel, int control, int row, int column, const std::string& text) override;
  int GetTableRow(int panel, int control) override;
  void SetTableHeader(int panel, int control, int column, const std::string& text) override;
  double GetTimerInterval(int, int) override { return interval_; }
  void SetToolTip(int panel, int control, const std::string& text) override;
  void SetPanelTitle(int panel, const std::string& title) override;
  void MessagePopup(const std::string& title, const std::string& message) override;
  int GenericMessagePopup(const std::string& title, const std::string& message, const PopupButtons& b) override;
  void SetWaitCursor(bool on) override;
  // During a run the main window answers a logoff or shutdown with a block reason.
  void SetRunning(bool running, const std::string& reason) override;
  void ProcessDrawEvents() override;
  void RunUserInterface() override;
  void QuitUserInterface() override;
  void ResetTimer() override;
  bool OpenDocumentInDefaultViewer(const std::string& path) override;

  // --- Test view ---

  HWND PanelWindow(int panel) override;
  HWND Control(int panel, int control) override;
  HWND ToolTips(int panel) override;
  std::wstring BarText(int panel, int control) override;
  bool LightOn(int panel, int control) override;
  std::wstring LightText(int panel, int control) override;

  // --- Window procedures ---

  LRESULT HubMessage(UINT msg, WPARAM wp, LPARAM lp);

  LRESULT PanelMessage(Sheet& p, UINT msg, WPARAM wp, LPARAM lp);

  // msctls_progress32 keeps the position; the program paints it, so that its colour (red
  // while it runs, green when done) shows under every visual style, and the percentage on it.
  LRESULT BarPaint(Ctrl& c, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  // Every message of the thread goes through here: Enter, Escape and Tab work in the panels.
  void Pump(MSG& m);

 protected:
  // A worker waits on its own thread; on the window's thread the window keeps running.
  bool AwaitNext(int panel) override;

 private:
  Sheet* Get(int panel);
  // Control `control` of panel `panel`, and the panel, or null.
  Ctrl* At(int panel, int control, Sheet** sheet = nullptr);
  static Ctrl* Ctl(Sheet& p, int control);
  static Ctrl* ByWindow(Sheet& p, HWND hwnd);
  bool IsPanelWindow(HWND hwnd);
  UINT TickMs();
  void ScheduleRelayout();
  void EnableMainIfNoPopup();
  void DestroyPanelWindow(Sheet& p);

  // The panel file's controls for model panel `h`; negative when the file cannot be read.
  int Build(int h, int resource);

  void CreateControl(Sheet& p, Ctrl& c);

  static LRESULT CALLBACK BarProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data);

  void Tip(Sheet& p, Ctrl& c, const std::wstring& text);

  void ApplyEnabled(Sheet& p, Ctrl& c);

  // Fonts from the panel file's style: size in points, bold, fixed pitch; the system's
  // message font otherwise, all at the panel's DPI.
  HFONT FontFor(const Ctrl& c, UINT dpi);

  FormSize Measure(Sheet& p, const FormWidget& w, int available);

  void Relayout(Sheet& p);

  // The main panel at its designed size, made smaller to fit the screen's work area: the
  // status box gives up height so the bottom row of buttons stays on the screen.
  void FitMain(Sheet& p);

  // A popup as wide as its file asks and as high as its text needs, centred on the main panel.
  void FitPopup(Sheet& p);

  void DrawLight(Sheet& p, const Ctrl& c, HDC dc, RECT rc);

  // A table's progress column: each row's bar, drawn by the program as the progress bar is.
  LRESULT TableCustomDraw(Ctrl& c, NMLVCUSTOMDRAW* cd);

  static void AppendStatus(HWND edit, const std::string& text);

  // A popup of the loader's own: the message, up to three buttons, Enter and Escape bound
  // as asked. Modal: the window's messages (and the timer) keep flowing until it is answered.
  int RunMessage(const std::wstring& title, const std::wstring& message, const PopupButtons& b);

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
  bool running_ = false;  // the window's thread only
};

LRESULT CALLBACK HubProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// Message popups: Enter, Escape, the close box and the buttons answer through MessageBoxState.
LRESULT CALLBACK MessageProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// The window classes, once per process.
bool RegisterClasses();

}  // namespace velmar::win32
