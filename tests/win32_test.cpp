// The native Windows window: panel files, control kinds, translations, popups across
// threads, the timer, the close box, the screen's work area and a change of DPI. Run under
// Wine on a virtual display of a netbook's 1024x600 (scripts/test.sh --windows).
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "app/loader.h"
#include "front/win32/panel_win32.h"
#include "platform/os/win32/wide.h"
#include "support/fixtures.h"
#include "support/loader_fixture.h"
#include "support/popup_scenario.h"
#include "support/win32_windows.h"
#include "catalogue/controls.h"

namespace velmar::test {
namespace {

// Drives the native panels through the loader's own interface, then checks the outcome by asking
// Windows directly for classes, styles, messages, pixels and rectangles. The fixture builds the
// panels on the test's thread, which therefore owns the windows and must pump their messages.
// Tests that need a second party start one: a worker that asks and waits, or a simulated user that
// posts input from another thread. A test must keep pumping while it waits for either of them, and
// join them before its checks end. Panels loaded through the fixture are discarded when it is
// destroyed.
LONG_PTR StyleOf(HWND hwnd) { return GetWindowLongPtrW(hwnd, GWL_STYLE); }

std::wstring U(const char* utf8) { return Widen(utf8); }

class Win32Panel : public ::testing::Test {
 protected:
  Win32Panel() : devices({}), com(clock) {
    clock.scale = 0.02;
    ui = MakeWin32Panels(clock, BuildDir(), &view);
    Services s{*ui, com, devices, clock, runner};
    s.programDir = BuildDir();
    loader = std::make_unique<Loader>(s);
  }
  // The check sits here because a fatal gtest assertion returns from its function, which a
  // constructor does not allow. When it fails, gtest skips the test's body.
  void SetUp() override { ASSERT_TRUE(ui) << "no window could be made: is there a display (DISPLAY)?"; }
  // The list also holds panels a test has already discarded itself, as the test of the restart
  // popup does, so DiscardPanel can get the same handle twice. The last pump handles messages
  // still queued before the members are destroyed.
  ~Win32Panel() override {
    for (int h : loaded) ui->DiscardPanel(h);
    Pump(std::chrono::milliseconds(20));
  }
  // Only positive handles are remembered for the destructor. Any other result goes back to the
  // test unrecorded, so a test that depends on the panel checks for a handle above 0.
  int Load(int resource) {
    int h = ui->LoadPanel(resource);
    if (h > 0) loaded.push_back(h);
    return h;
  }
  // The window's thread keeps its messages flowing while a test waits.
  static void Pump(std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
      // With no handles to wait for, this sleeps until a message arrives or 10 ms pass, so the
      // deadline is looked at regularly without spinning.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
      MSG m;
      // The queue has to be emptied here: the wait above wakes for input that is new since the
      // last look, not for messages already seen and left behind.
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        HWND root = m.hwnd ? GetAncestor(m.hwnd, GA_ROOT) : nullptr;
        // This gives Enter, Escape and Tab their dialog meaning. A message it accepts has already
        // been translated and dispatched, so dispatching it again would handle it twice.
        if (root && IsDialogMessageW(root, &m)) continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
    }
  }
  template <class T>
  static T PumpUntilReady(std::future<T>& f, std::chrono::seconds limit = std::chrono::seconds(20)) {
    // The future is polled with a zero wait, never blocked on in this loop: the worker's request
    // is served by this same thread, so blocking here would keep the answer from coming.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (f.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < until)
      Pump(std::chrono::milliseconds(10));
    EXPECT_EQ(f.wait_for(std::chrono::milliseconds(0)), std::future_status::ready) << "no answer";
    return f.get();
  }
  HWND Ctrl(int panel, int control) { return view->Control(panel, control); }
  std::wstring TipOf(int panel, int control) {
    wchar_t buf[256] = {};
    TOOLINFOW ti{};
    // The size leaves out the structure's last field, which version 5 of the common controls does
    // not know; that version rejects the full size.
    ti.cbSize = TTTOOLINFOW_V2_SIZE;
    ti.hwnd = view->PanelWindow(panel);
    // A tooltip finds its tool by the pair of owner window and identifier. The identifier here is
    // the control's window handle, so tools must be registered that way to be found.
    ti.uId = reinterpret_cast<UINT_PTR>(Ctrl(panel, control));
    ti.lpszText = buf;
    // The buffer starts zeroed, so a control without a tip yields an empty string. The 256 is the
    // buffer's length in characters, not bytes.
    SendMessageW(view->ToolTips(panel), TTM_GETTEXTW, 256, reinterpret_cast<LPARAM>(&ti));
    return buf;
  }
  bool Checked(int panel, int control) { return SendMessageW(Ctrl(panel, control), BM_GETCHECK, 0, 0) == BST_CHECKED; }
  // What window_behaviour.inc reads, in UTF-8; a text box's lines joined by "\n".
  std::string Title(int panel) { return Narrow(TextOf(view->PanelWindow(panel))); }
  std::string Tip(int panel, int control) { return Narrow(TipOf(panel, control)); }
  std::string Light(int panel, int control) { return Narrow(view->LightText(panel, control)); }
  std::string Text(int panel, int control) {
    std::string text = Narrow(TextOf(Ctrl(panel, control)));
    // Erases the "\r" of each pair, so "a\r\nb" becomes "a\nb". Each pass shortens the text and
    // searches from the start again, so the loop ends when no pair is left.
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    return text;
  }
  std::unique_ptr<PanelServices> Elsewhere() { return MakeWin32Panels(clock, "C:\\nonexistent"); }
  // The popup of the loader's own that thread `gui` shows, once it is up.
  static HWND MessageBoxUp(DWORD gui) {
    // The callback captures nothing, as a Windows callback must, so the result travels through its
    // LPARAM. It goes on after a match, so the last matching window wins; null means none is up
    // yet.
    HWND found = nullptr;
    EnumThreadWindows(
        gui,
        [](HWND hwnd, LPARAM out) -> BOOL {
          if (ClassOf(hwnd) == kMessageClass && IsWindowVisible(hwnd)) *reinterpret_cast<HWND*>(out) = hwnd;
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
  }
  // Posted, not sent, so that the keys pass through the message loop, where dialog keys are
  // recognised. The key-up value sets bits 30 and 31, which mark a key that was down and is now
  // released, with a repeat count of 1.
  static void Key(HWND target, WPARAM vk) {
    PostMessageW(target, WM_KEYDOWN, vk, 1);
    PostMessageW(target, WM_KEYUP, vk, 0xC0000001);
  }

  // Members are destroyed in reverse order, so the loader goes before the panels, ports, lister
  // and clock it was built with. Keep it declared after them.
  FakeClock clock;
  FixedDeviceLister devices;
  ComPorts com;
  FakeRunner runner;
  // Filled in by MakeWin32Panels and not owned here; the tests use it to reach window handles that
  // the loader's interface does not offer.
  Win32Window* view = nullptr;
  std::unique_ptr<PanelServices> ui;
  std::unique_ptr<Loader> loader;
  std::vector<int> loaded;
};

TEST_F(Win32Panel, EveryControlHasTheKindItsRoleNeeds) {
  int p = Load(kResMainPanel);
  ASSERT_GT(p, 0);
  // Button kinds are numbers in the low bits, not separate flags, so the masked value must be
  // compared whole. BS_GROUPBOX is 7 and BS_DEFPUSHBUTTON is 1: testing for the bit alone would
  // take a group box for a default button.
  auto isButton = [&](int c, LONG_PTR kind) {
    HWND h = Ctrl(p, c);
    return h && ClassOf(h) == L"Button" && (StyleOf(h) & BS_TYPEMASK) == kind;
  };
  for (int c : {MAIN_UPGRADE, MAIN_CLEANUP, MAIN_EXIT, MAIN_ABOUT, MAIN_HELP, MAIN_LANG_FR_ALT, MAIN_LANG_EN_ALT,
                MAIN_LANG_DE_ALT})
    EXPECT_TRUE(isButton(c, BS_PUSHBUTTON)) << c;
  for (int c : {MAIN_LANG_FR, MAIN_LANG_EN, MAIN_LANG_DE}) EXPECT_TRUE(isButton(c, BS_RADIOBUTTON)) << c;
  for (int c : {MAIN_DATA_GROUP, MAIN_APPLI_GROUP, MAIN_MEASURE_GROUP}) EXPECT_TRUE(isButton(c, BS_GROUPBOX)) << c;
  EXPECT_EQ(ClassOf(Ctrl(p, MAIN_PROGRESS)), L"msctls_progress32");
  HWND status = Ctrl(p, MAIN_STATUS);
  EXPECT_EQ(ClassOf(status), L"Edit");
  // Unlike the button kinds, these two are independent flags, so both are masked out and both must
  // be set.
  EXPECT_EQ(StyleOf(status) & (ES_MULTILINE | ES_READONLY), ES_MULTILINE | ES_READONLY);
  for (int c : {MAIN_DATA_ERASE, MAIN_DATA_WRITE, MAIN_APPLI_ERASE, MAIN_APPLI_WRITE, MAIN_MEASURE_ERASE,
                MAIN_MEASURE_WRITE, MAIN_BOOT_LED}) {
    ASSERT_TRUE(Ctrl(p, c)) << c;
    // An owner-drawn static has no look of its own: Windows asks the parent window to paint it,
    // which is how a light gets its colour.
    EXPECT_EQ(StyleOf(Ctrl(p, c)) & SS_TYPEMASK, SS_OWNERDRAW) << c;
  }
  for (int c : {MAIN_MEASURE_TITLE, MAIN_APPLI_TITLE, MAIN_DATA_TITLE, MAIN_MESSAGE, MAIN_PORT, MAIN_ELAPSED})
    EXPECT_EQ(ClassOf(Ctrl(p, c)), L"Static") << c;
  // The control identifiers are the loader's control numbers, for tools that drive the window.
  EXPECT_EQ(GetDlgItem(view->PanelWindow(p), kControlIdBase + MAIN_UPGRADE), Ctrl(p, MAIN_UPGRADE));
  EXPECT_EQ(view->BarText(p, MAIN_PROGRESS), L"0 %");
  EXPECT_GT(ui->GetTimerInterval(p, MAIN_TIMER), 0.0);
  // The order counts: the main panel is loaded[0], so the restart popup, loaded first here, is the
  // loaded[1] checked at the end.
  for (int resource : {kResRestartPopup, kResInstructionPopup}) {
    int popup = Load(resource);
    ASSERT_GT(popup, 0);
    EXPECT_EQ(ClassOf(Ctrl(popup, POPUP_TEXT)), L"Static");
    EXPECT_EQ(StyleOf(Ctrl(popup, POPUP_NEXT)) & BS_TYPEMASK, BS_DEFPUSHBUTTON) << "Enter presses Next";
    EXPECT_EQ(TextOf(Ctrl(popup, POPUP_NEXT)), L"Next...");
  }
  // The option of the restart popup is there, hidden until the loader asks for it.
  ASSERT_TRUE(Ctrl(loaded[1], POPUP_OPTION));
  EXPECT_FALSE(IsWindowVisible(Ctrl(loaded[1], POPUP_OPTION)));
}

// The station's overview: a list view of a row per lane, its progress column a bar the
// program draws, the row the technician picks read back by the station.
TEST_F(Win32Panel, StationTableIsAListViewWithCellsBarsAndTheSelectedRow) {
  const int h = Load(kResStationPanel);
  ASSERT_GT(h, 0);
  HWND table = Ctrl(h, STATION_LANES);
  ASSERT_TRUE(table);
  EXPECT_EQ(ClassOf(table), WC_LISTVIEWW);
  EXPECT_EQ(StyleOf(table) & LVS_TYPEMASK, LVS_REPORT);
  HWND header = reinterpret_cast<HWND>(SendMessageW(table, LVM_GETHEADER, 0, 0));
  ASSERT_TRUE(header);
  EXPECT_EQ(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0), 11);
  wchar_t text[256] = L"";
  HDITEMW hd{};
  hd.mask = HDI_TEXT;
  hd.pszText = text;
  hd.cchTextMax = 256;
  SendMessageW(header, HDM_GETITEMW, 5, reinterpret_cast<LPARAM>(&hd));
  EXPECT_EQ(std::wstring(text), L"Progress");
  for (int c : {STATION_UPGRADE_ALL, STATION_UPGRADE, STATION_CLEANUP, STATION_SHOW_STATUS, STATION_RESCAN, STATION_EXIT})
    EXPECT_EQ(ClassOf(Ctrl(h, c)), L"Button") << c;
  // No row is selected in a fresh table, and -1 says so; row 0 is a valid answer.
  EXPECT_EQ(ui->GetTableRow(h, STATION_LANES), -1);

  // The cell is given as single-byte text, where 0xB7 is the middle dot, and is expected back as
  // the same character in UTF-16.
  ui->SetTableCell(h, STATION_LANES, 0, 1, "COM7 \xB7 USB 1-1.1");
  // Row 1 is never written. Writing row 2 must still create it, which is why the count below is 3.
  ui->SetTableCell(h, STATION_LANES, 2, 3, "running");
  // A list view cell has one line, so the line feed is expected back as two spaces.
  ui->SetTableCell(h, STATION_LANES, 2, 9, "ARM a\nM16C b");
  // Column 5 is the progress column: the bare number "57" reads back as "57 %", while the other
  // columns get no such suffix.
  ui->SetTableCell(h, STATION_LANES, 2, 5, "57");
  auto cell = [&](int row, int column) {
    wchar_t buf[256] = L"";
    LVITEMW it{};
    it.iSubItem = column;
    it.pszText = buf;
    it.cchTextMax = 256;
    SendMessageW(table, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&it));
    return std::wstring(buf);
  };
  EXPECT_EQ(SendMessageW(table, LVM_GETITEMCOUNT, 0, 0), 3);
  EXPECT_EQ(cell(0, 1), U("COM7 · USB 1-1.1"));
  EXPECT_EQ(cell(2, 3), L"running");
  EXPECT_EQ(cell(2, 9), L"ARM a  M16C b");
  EXPECT_EQ(cell(2, 5), L"57 %");

  LVITEMW sel{};
  // Only the state bits named in the mask are changed, so this selects the row and leaves its
  // other states alone.
  sel.stateMask = LVIS_SELECTED;
  sel.state = LVIS_SELECTED;
  SendMessageW(table, LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&sel));
  EXPECT_EQ(ui->GetTableRow(h, STATION_LANES), 2);
  ui->DisplayPanel(h);
  Pump(std::chrono::milliseconds(50));  // its bars painted without a fault
  EXPECT_GT(ui->GetTimerInterval(h, STATION_TIMER), 0.0);
}

TEST_F(Win32Panel, MainWindowOpensInsideTheWorkAreaWithItsButtonsOnIt) {
  int p = Load(kResMainPanel);
  ui->DisplayPanel(p);
  Pump(std::chrono::milliseconds(50));
  HWND main = view->PanelWindow(p);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(MonitorFromWindow(main, MONITOR_DEFAULTTONEAREST), &mi);
  const RECT work = mi.rcWork;
  // A precondition of the test: on a work area of 680 or more the panel would fit unchanged and
  // the checks below would prove nothing. A 600-pixel screen meets it.
  ASSERT_LT(work.bottom - work.top, 640 + 40) << "the virtual screen must be lower than the panel";
  RECT w;
  GetWindowRect(main, &w);
  EXPECT_GE(w.left, work.left);
  EXPECT_GE(w.top, work.top);
  EXPECT_LE(w.right, work.right);
  EXPECT_LE(w.bottom, work.bottom) << w.bottom << " in " << work.bottom;
  RECT client;
  GetClientRect(main, &client);
  for (int c : {MAIN_UPGRADE, MAIN_EXIT, MAIN_STATUS, MAIN_PROGRESS}) {
    RECT r;
    GetWindowRect(Ctrl(p, c), &r);
    // Converts from screen to client coordinates, treating the rectangle as two points, so that it
    // can be compared with the client area.
    MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= client.right && r.bottom <= client.bottom)
        << c << ": " << r.left << "," << r.top << "-" << r.right << "," << r.bottom;
    // A control squeezed almost flat would still lie inside the window, so its height is checked
    // too.
    EXPECT_GT(r.bottom - r.top, 10) << c;
  }
  // The status box gave up height, not the rows below it.
  RECT status, upgrade;
  GetWindowRect(Ctrl(p, MAIN_STATUS), &status);
  GetWindowRect(Ctrl(p, MAIN_UPGRADE), &upgrade);
  EXPECT_LE(status.bottom, upgrade.top);
}

TEST_F(Win32Panel, ANewDpiScalesTheControls) {
  int p = Load(kResMainPanel);
  ui->DisplayPanel(p);
  HWND main = view->PanelWindow(p);
  RECT before, was;
  GetWindowRect(Ctrl(p, MAIN_UPGRADE), &before);
  GetWindowRect(main, &was);
  // The window moved to a monitor at 150 %: the system suggests a larger rectangle.
  RECT suggested{was.left, was.top, was.left + (was.right - was.left) * 3 / 2, was.top + (was.bottom - was.top) * 3 / 2};
  // Sent, so the controls have been laid out again when the call returns and need no pumping. 144
  // is 150 % of the usual 96 DPI.
  SendMessageW(main, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  RECT after;
  GetWindowRect(Ctrl(p, MAIN_UPGRADE), &after);
  // The bound is 5/4 rather than the full 3/2, leaving room for rounding: a button 24 pixels high
  // must exceed 30, where exact scaling gives 36.
  EXPECT_GT(after.bottom - after.top, (before.bottom - before.top) * 5 / 4);
  EXPECT_GT(after.right - after.left, (before.right - before.left) * 5 / 4);
}

TEST_F(Win32Panel, StatusBoxResetsAndLightsAndBarFollowTheirValue) {
  int p = Load(kResMainPanel);
  ui->SetCtrlVal(p, MAIN_STATUS, "prod\r");
  ui->ResetTextBox(p, MAIN_STATUS, "");
  EXPECT_EQ(TextOf(Ctrl(p, MAIN_STATUS)), L"");
  ui->SetCtrlVal(p, MAIN_DATA_ERASE, 1.0);
  EXPECT_TRUE(view->LightOn(p, MAIN_DATA_ERASE));
  EXPECT_EQ(ui->GetCtrlVal(p, MAIN_DATA_ERASE), 1.0);
  ui->SetCtrlVal(p, MAIN_DATA_ERASE, 0.0);
  EXPECT_FALSE(view->LightOn(p, MAIN_DATA_ERASE));
  // The bar's position and its caption are set separately; neither call is expected to update the
  // other.
  ui->SetCtrlVal(p, MAIN_PROGRESS, 45.0);
  ui->SetLabel(p, MAIN_PROGRESS, "45 %");
  EXPECT_EQ(SendMessageW(Ctrl(p, MAIN_PROGRESS), PBM_GETPOS, 0, 0), 45);
  EXPECT_EQ(view->BarText(p, MAIN_PROGRESS), L"45 %");
  // The bar shows the loader's colour, whatever the visual style: red up to 45 %, then empty.
  ui->DisplayPanel(p);
  // The loader writes colours as 0xRRGGBB, while Windows keeps red in the lowest byte. 0xFF0000
  // must therefore arrive as RGB(0xFF, 0, 0), which is 0x0000FF; passed through unconverted it
  // would be blue.
  ui->SetFillColor(p, MAIN_PROGRESS, 0xFF0000);
  EXPECT_EQ(SendMessageW(Ctrl(p, MAIN_PROGRESS), PBM_GETBARCOLOR, 0, 0), static_cast<LRESULT>(RGB(0xFF, 0, 0)));
  HWND bar = Ctrl(p, MAIN_PROGRESS);
  // Forces the paint to happen before the call returns, so that the pixels read below are current.
  RedrawWindow(bar, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  Pump(std::chrono::milliseconds(50));
  RECT br;
  GetClientRect(bar, &br);
  HDC dc = GetDC(bar);
  EXPECT_EQ(GetPixel(dc, 4, 4), RGB(0xFF, 0, 0));
  // Nine tenths of the width lies well past the 45 % fill, so this pixel must show the empty
  // background.
  EXPECT_EQ(GetPixel(dc, br.right * 9 / 10, 4), GetSysColor(COLOR_WINDOW));
  ReleaseDC(bar, dc);
  ui->SetCtrlVal(p, MAIN_MESSAGE, "x");
  ui->DefaultCtrl(p, MAIN_MESSAGE);
  EXPECT_EQ(TextOf(Ctrl(p, MAIN_MESSAGE)), L"");
  // A dimmed group dims what it holds; undimmed, its lights come back.
  ui->SetDimmed(p, MAIN_DATA_GROUP, true);
  EXPECT_FALSE(IsWindowEnabled(Ctrl(p, MAIN_DATA_ERASE)));
  EXPECT_FALSE(IsWindowEnabled(Ctrl(p, MAIN_DATA_TITLE)));
  // A light of another group stays enabled, which shows that dimming reaches only the group's own
  // controls.
  EXPECT_TRUE(IsWindowEnabled(Ctrl(p, MAIN_APPLI_ERASE)));
  ui->SetDimmed(p, MAIN_DATA_GROUP, false);
  EXPECT_TRUE(IsWindowEnabled(Ctrl(p, MAIN_DATA_ERASE)));
}

struct PopupCase {
  const char* name;
  friend void PrintTo(const PopupCase& c, std::ostream* os) { *os << c.name; }
  int press;  // a button's number, or 0 for Enter, -1 for Escape, -2 for the close box
  // The number the worker's question must return. Input without a button of its own maps to one:
  // Enter to 1, Escape and the close box to 2.
  int expected;
};

// A suite of its own, because gtest does not allow TEST_F and TEST_P tests to share one.
class Win32Popup : public Win32Panel, public ::testing::WithParamInterface<PopupCase> {};

// A worker asks; the window's thread shows the popup and keeps its timer ticking meanwhile.
TEST_P(Win32Popup, WorkerPopupAnswersItsThreadWhileTheTimerTicks) {
  const PopupCase& c = GetParam();
  int p = Load(kResMainPanel);
  ui->DisplayPanel(p);
  WorkerAsks asks(*ui, p);
  std::atomic<int>& ticks = asks.ticks;
  // The user's part runs beside: the popup's loop holds the window's thread meanwhile.
  const DWORD gui = GetCurrentThreadId();
  HWND main = view->PanelWindow(p);
  std::thread user([&] {
    HWND box = nullptr;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(box = MessageBoxUp(gui)) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    while (ticks < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(ticks, 3) << "the timer stopped while the worker waited";
    if (!box) {
      ADD_FAILURE() << "no popup";
      ui->QuitUserInterface();
      return;
    }
    // The checks on the popup come before the press, since the answer takes the popup down and
    // enables the main window again.
    EXPECT_FALSE(IsWindowEnabled(main)) << "the popup is modal";
    EXPECT_EQ(TextOf(GetDlgItem(box, kMessageTextId)), L"Voulez-vous ?");
    EXPECT_EQ(TextOf(box), L"ATTENTION !");
    GUITHREADINFO gi{};
    gi.cbSize = sizeof gi;
    // GetFocus sees only the calling thread's own focus, so the window thread is asked for its
    // focused control. Keys go there as from a real keyboard, or to the popup itself if nothing
    // has the focus.
    HWND focus = GetGUIThreadInfo(gui, &gi) && gi.hwndFocus ? gi.hwndFocus : box;
    if (c.press > 0) PostMessageW(GetDlgItem(box, kMessageButtonId + c.press), BM_CLICK, 0, 0);
    else if (c.press == 0) Key(focus, VK_RETURN);
    else if (c.press == -1) Key(focus, VK_ESCAPE);
    else PostMessageW(box, WM_CLOSE, 0, 0);
  });
  // The answer is awaited before the join: the user thread needs this thread to show the popup and
  // handle its input, so joining first would leave both waiting.
  int got = PumpUntilReady(asks.result);
  user.join();
  asks.Join();
  EXPECT_EQ(got, c.expected);
  EXPECT_TRUE(IsWindowEnabled(view->PanelWindow(p)));
}

INSTANTIATE_TEST_SUITE_P(Answers, Win32Popup,
                         ::testing::Values(PopupCase{"SecondButton", 2, 2}, PopupCase{"FirstButton", 1, 1},
                                           PopupCase{"EnterIsItsButton", 0, 1},
                                           PopupCase{"EscapeIsItsButton", -1, 2},
                                           PopupCase{"CloseBoxIsEscape", -2, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The restart popup: the worker waits for Next, clicked or pressed with Enter.
TEST_F(Win32Panel, WorkerWaitsForNextOnItsOwnPopup) {
  int main = Load(kResMainPanel);
  ui->DisplayPanel(main);
  // The second pass loads a fresh popup after the first was removed and discarded, so it also
  // shows that the first left nothing in the way.
  for (bool enter : {false, true}) {
    int popup = Load(kResRestartPopup);
    ui->SetCtrlVal(popup, POPUP_TEXT, "Restart the instrument.");
    WorkerWaitsForNext waits(*ui, popup);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The popup is shown at the worker's request, which this thread carries out, so it must pump
    // for the window to appear.
    while (!IsWindowVisible(view->PanelWindow(popup)) && std::chrono::steady_clock::now() < until)
      Pump(std::chrono::milliseconds(10));
    ASSERT_TRUE(IsWindowVisible(view->PanelWindow(popup))) << enter;
    EXPECT_FALSE(IsWindowEnabled(view->PanelWindow(main)));
    Pump(std::chrono::milliseconds(30));
    // Here the test runs on the window's own thread, so GetFocus is enough. The key is posted and
    // handled by the pumping below, while the click is sent and handled at once.
    if (enter) Key(GetFocus() ? GetFocus() : view->PanelWindow(popup), VK_RETURN);
    else SendMessageW(Ctrl(popup, POPUP_NEXT), BM_CLICK, 0, 0);
    // The worker gets both the panel and the control, so an event from another panel would not
    // pass for this popup's Next.
    EXPECT_EQ(PumpUntilReady(waits.result), std::make_pair(popup, static_cast<int>(POPUP_NEXT))) << enter;
    waits.Join();
    ui->RemovePopup();
    ui->DiscardPanel(popup);
    EXPECT_TRUE(IsWindowEnabled(view->PanelWindow(main)));
  }
}

TEST_F(Win32Panel, QuitEndsTheLoopThoughThePanelsRefuseTheirCloseBox) {
  int p = Load(kResMainPanel);
  ui->DisplayPanel(p);
  std::atomic<int> closes{0};
  // Counts close events only; the comparison adds 1 or 0. The counter is atomic because other
  // events may call this too, and it is read after the loop has ended.
  ui->InstallPanelCallback(p, [&](int, int e) {
    closes += e == EVENT_CLOSE;
    return 0;
  });
  HWND main = view->PanelWindow(p);
  // Another thread plays the user because RunUserInterface holds this one until the quit. The
  // second pause gives the loop time to report the close before the quit arrives.
  std::thread user([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    PostMessageW(main, WM_CLOSE, 0, 0);  // the close box: refused, reported
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    ui->QuitUserInterface();
  });
  ui->RunUserInterface();
  user.join();
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(IsWindowVisible(main));
}

// A logoff or shutdown asks the windows first: during a run the main window says no.
TEST_F(Win32Panel, ARunRefusesTheEndOfTheSession) {
  const int panel = Load(kResMainPanel);
  ASSERT_GT(panel, 0);
  ui->DisplayPanel(panel);
  HWND main = view->PanelWindow(panel);
  EXPECT_EQ(SendMessageW(main, WM_QUERYENDSESSION, 0, 0), TRUE);
  ui->SetRunning(true, "Firmware update running");
  EXPECT_EQ(SendMessageW(main, WM_QUERYENDSESSION, 0, 0), FALSE);
  // The last query shows that the refusal ends with the run, so a finished update no longer holds
  // up a logoff.
  ui->SetRunning(false, "");
  EXPECT_EQ(SendMessageW(main, WM_QUERYENDSESSION, 0, 0), TRUE);
}

TEST_F(Win32Panel, WaitCursorFollowsTheLoader) {
  int p = Load(kResMainPanel);
  ui->DisplayPanel(p);
  HWND main = view->PanelWindow(p);
  ui->SetWaitCursor(true);
  // The message is sent by hand, so the result does not depend on where the mouse is. It says that
  // the pointer moved over the client area, the part whose cursor the window chooses.
  SendMessageW(main, WM_SETCURSOR, reinterpret_cast<WPARAM>(main), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  // System cursors are shared, so loading one again gives the same handle and the handles can be
  // compared directly.
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_WAIT));
  ui->SetWaitCursor(false);
  SendMessageW(main, WM_SETCURSOR, reinterpret_cast<WPARAM>(main), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_ARROW));
}

// Names the fixture for the included code, which reads the window through Title, Tip, Light and
// Text; renaming those means changing that code too.
#define VELMAR_WINDOW Win32Panel
#include "window_behaviour.inc"
#undef VELMAR_WINDOW

}  // namespace
}  // namespace velmar::test
