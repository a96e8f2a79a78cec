// The panel services on the window's thread: panels shown, discarded and popped up, control
// values, the timer and the wait cursor; the test view.
#include "front/win32/panels.h"

#include <algorithm>
#include <cmath>
#include <shellapi.h>

#include "catalogue/controls.h"

namespace velmar::win32 {

// Applies the panel services to real Win32 controls while the ModelPanels base keeps its own
// record of the same panels. A typical service updates the model on the caller's thread, then
// gives OnGui a lambda that looks up the Sheet and Ctrl on the window's thread and changes the
// control. An unknown panel or control number gives null there, and the window is left as it is. A
// panel stays in panels_ from loading until DiscardPanel, which hides it and parks it in retired_
// until its window can go.
Win32Panels::Win32Panels(Clock& clock, std::string dir, HWND hub)
    : ModelPanels(clock), dir_(std::move(dir)), hub_(hub) {
  // OnGui compares callers with this id, so the object must be made on the thread that owns the
  // hub and runs its messages.
  gui_ = GetCurrentThreadId();
  SetWindowLongPtrW(hub_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}
Win32Panels::~Win32Panels() {
  SetWindowLongPtrW(hub_, GWLP_USERDATA, 0);
  KillTimer(hub_, kTickTimer);
  for (auto& [h, p] : panels_) DestroyPanelWindow(*p);
  // Panels discarded shortly before may still wait here for their kDestroy message.
  for (auto& [hwnd, p] : retired_) DestroyPanelWindow(*p);
  DestroyWindow(hub_);
  // Fonts go last, when no control uses them any more.
  for (auto& [key, font] : fonts_) DeleteObject(font);
}
// The model hands out the handle that Build needs, so it loads first. If Build fails, the model's
// panel is dropped again and the caller gets Build's negative code instead of a handle.
int Win32Panels::LoadPanel(int resource) {
  int h = ModelPanels::LoadPanel(resource);
  if (h < 0) return h;
  int built = OnGui([&] { return Build(h, resource); });
  if (built < 0) ModelPanels::DiscardPanel(h);
  return built < 0 ? built : h;
}
void Win32Panels::DisplayPanel(int panel) {
  OnGui([&] {
    Sheet* p = Get(panel);
    if (!p) return;
    if (IsMainResource(p->resource)) FitMain(*p);
    ShowWindow(p->hwnd, SW_SHOW);
    // Paints at once instead of waiting for the message loop to get to it.
    UpdateWindow(p->hwnd);
  });
}
void Win32Panels::SetActivePanel(int panel) {
  OnGui([&] {
    if (Sheet* p = Get(panel)) SetForegroundWindow(p->hwnd);
  });
}
void Win32Panels::DiscardPanel(int panel) {
  ModelPanels::DiscardPanel(panel);
  OnGui([&] {
    auto it = panels_.find(panel);
    if (it == panels_.end()) return;
    // The panel's own click may be what discards it: its window goes once that returns.
    HWND hwnd = it->second->hwnd;
    ShowWindow(hwnd, SW_HIDE);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    // Moved, not freed: handlers further up the stack may still hold references to this Sheet and
    // its controls. The window is the key because kDestroy carries nothing else.
    retired_[hwnd] = std::move(it->second);
    panels_.erase(it);
    PostMessageW(hub_, kDestroy, 0, reinterpret_cast<LPARAM>(hwnd));
    EnableMainIfNoPopup();
  });
}
void Win32Panels::InstallPopup(int panel) {
  ModelPanels::InstallPopup(panel);
  OnGui([&] {
    Sheet* p = Get(panel);
    if (!p) return;
    FitPopup(*p);
    Sheet* main = Get(MainPanel());
    // The main panel can be the popup itself, and must not be disabled then.
    if (main && main != p) EnableWindow(main->hwnd, FALSE);
    ShowWindow(p->hwnd, SW_SHOW);
    SetForegroundWindow(p->hwnd);
    if (Ctrl* b = Ctl(*p, p->defaultControl)) SetFocus(b->hwnd);
  });
}
void Win32Panels::RemovePopup() {
  // Read before the model removes it, since afterwards the top popup is a different one. The
  // window is only hidden, so the panel can be installed again.
  int top = TopPopup();
  ModelPanels::RemovePopup();
  OnGui([&] {
    if (Sheet* p = Get(top)) ShowWindow(p->hwnd, SW_HIDE);
    EnableMainIfNoPopup();
  });
}
void Win32Panels::SetCtrlVal(int panel, int control, const std::string& text) {
  ModelPanels::SetCtrlVal(panel, control, text);
  OnGui([&] {
    Sheet* p = nullptr;
    Ctrl* c = At(panel, control, &p);
    if (!c) return;
    if (c->status) {
      AppendStatus(c->hwnd, text);
    } else if (c->label) {
      SetWindowTextW(c->hwnd, W(text).c_str());
      // A visible popup is resized at once because its height follows its text; the main panel and
      // hidden panels wait for the relayout.
      if (!IsMainResource(p->resource) && IsWindowVisible(p->hwnd)) FitPopup(*p);
      else ScheduleRelayout();
    }
  });
}
void Win32Panels::SetTableCell(int panel, int control, int row, int column, const std::string& text) {
  ModelPanels::SetTableCell(panel, control, row, column, text);
  OnGui([&] {
    Ctrl* c = At(panel, control);
    if (!c || !c->table || row < 0 || column < 0) return;
    // Adds empty rows until the wanted one exists: with 2 rows and row 4, rows 2, 3 and 4 are
    // inserted.
    for (int n = static_cast<int>(SendMessageW(c->hwnd, LVM_GETITEMCOUNT, 0, 0)); n <= row; ++n) {
      LVITEMW item{};
      item.mask = LVIF_TEXT;
      item.iItem = n;
      item.pszText = const_cast<wchar_t*>(L"");
      SendMessageW(c->hwnd, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    std::wstring shown = W(text);
    if (column == c->progressColumn) {
      // The text "45" is stored as 45 for the drawn bar and shown as "45 %"; text that is no
      // number counts as 0.
      c->rowPercent[row] = _wtoi(shown.c_str());
      shown += L" %";
    }
    // A list view's cell is one line.
    for (size_t at; (at = shown.find(L'\n')) != std::wstring::npos;) shown.replace(at, 1, L"  ");
    // Read back after the percent sign and line breaks are dealt with, so the comparison is with
    // the text as the cell shows it.
    wchar_t now[512] = L"";
    LVITEMW get{};
    get.iSubItem = column;
    get.pszText = now;
    get.cchTextMax = 512;
    SendMessageW(c->hwnd, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&get));
    if (shown == now) return;  // unchanged: no flicker at every tick
    LVITEMW set{};
    set.iSubItem = column;
    set.pszText = shown.data();
    SendMessageW(c->hwnd, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&set));
    const int width = static_cast<int>(SendMessageW(c->hwnd, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(shown.c_str())));
    // Columns grow but do not shrink here: text 100 wide in a column of 110 makes it 116.
    if (width + 16 > static_cast<int>(SendMessageW(c->hwnd, LVM_GETCOLUMNWIDTH, column, 0)))
      SendMessageW(c->hwnd, LVM_SETCOLUMNWIDTH, column, width + 16);
  });
}
void Win32Panels::SetTableHeader(int panel, int control, int column, const std::string& text) {
  ModelPanels::SetTableHeader(panel, control, column, text);
  OnGui([&] {
    Ctrl* c = At(panel, control);
    if (!c || !c->table || column < 0) return;
    std::wstring header = W(text);
    LVCOLUMNW col{};
    // With only the text in the mask, the column keeps its width and alignment.
    col.mask = LVCF_TEXT;
    col.pszText = header.data();
    SendMessageW(c->hwnd, LVM_SETCOLUMNW, column, reinterpret_cast<LPARAM>(&col));
  });
}

int Win32Panels::GetTableRow(int panel, int control) {
  return OnGui([&]() -> int {
    Ctrl* c = At(panel, control);
    if (!c || !c->table) return -1;
    // Starting from -1 includes the first row; the result is also -1 when no row is selected.
    return static_cast<int>(SendMessageW(c->hwnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  });
}
void Win32Panels::SetCtrlVal(int panel, int control, double value) {
  ModelPanels::SetCtrlVal(panel, control, value);
  OnGui([&] {
    Ctrl* c = At(panel, control);
    if (!c) return;
    c->value = value;
    // The bar takes whole positions, so 41.5 becomes 42; the exact value stays in c->value for
    // GetCtrlVal.
    if (c->bar) SendMessageW(c->hwnd, PBM_SETPOS, static_cast<WPARAM>(std::lround(value)), 0);
    else if (c->button) SendMessageW(c->hwnd, BM_SETCHECK, value != 0 ? BST_CHECKED : BST_UNCHECKED, 0);
    else if (c->light) c->on = value != 0;
    InvalidateRect(c->hwnd, nullptr, TRUE);
  });
}
double Win32Panels::GetCtrlVal(int panel, int control) {
  return OnGui([&]() -> double {
    Ctrl* c = At(panel, control);
    if (!c) return 0.0;
    // The user can change a check mark without the program, so the control is asked, not the
    // stored value.
    if (c->button) return SendMessageW(c->hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1.0 : 0.0;
    return c->value;
  });
}
void Win32Panels::ResetTextBox(int panel, int control, const std::string& text) {
  ModelPanels::ResetTextBox(panel, control, text);
  OnGui([&] {
    Ctrl* c = At(panel, control);
    if (!c || !c->status) return;
    SetWindowTextW(c->hwnd, L"");
    AppendStatus(c->hwnd, text);
  });
}
void Win32Panels::DefaultCtrl(int panel, int control) {
  ModelPanels::DefaultCtrl(panel, control);
  OnGui([&] {
    Ctrl* c = At(panel, control);
    if (c && c->label) SetWindowTextW(c->hwnd, c->defaultText.c_str());
  });
}
void Win32Panels::SetDimmed(int panel, int control, bool dimmed) {
  ModelPanels::SetDimmed(panel, control, dimmed);
  OnGui([&] {
    Sheet* p = nullptr;
    Ctrl* c = At(panel, control, &p);
    if (!c) return;
    // Only this control's flag changes. The members of a group keep their own, so one that was
    // dimmed by itself is still marked so when the group is undimmed.
    c->dimmed = dimmed;
    // A dimmed group dims what it holds, as in the Qt window.
    for (auto& [n, other] : p->controls)
      if (&other == c || other.frame == control) ApplyEnabled(*p, other);
  });
}
void Win32Panels::SetLabel(int panel, int control, const std::string& label) {
  ModelPanels::SetLabel(panel, control, label);
  OnGui([&] {
    Ctrl* c = At(panel, control);
    if (!c) return;
    // These texts are drawn by the program from c->text, so the repaint below is what shows them.
    // A button needs its '&' doubled: "A & B" is set as "A && B".
    if (c->bar || c->light) c->text = W(label);
    else if (c->button) SetWindowTextW(c->hwnd, ButtonText(W(label)).c_str());
    else SetWindowTextW(c->hwnd, W(label).c_str());
    InvalidateRect(c->hwnd, nullptr, TRUE);
    ScheduleRelayout();
  });
}
void Win32Panels::SetTextColor(int panel, int control, unsigned rgb) {
  OnGui([&] {
    Ctrl* c = At(panel, control);
    if (!c) return;
    // A COLORREF has red in the low byte, so 0xff0000 is stored as 0x0000ff.
    c->color = FromRgb(rgb);
    InvalidateRect(c->hwnd, nullptr, TRUE);
  });
}
void Win32Panels::SetTextBold(int panel, int control, bool bold) {
  OnGui([&] {
    Sheet* p = nullptr;
    Ctrl* c = At(panel, control, &p);
    if (!c) return;
    c->bold = bold;
    SendMessageW(c->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(FontFor(*c, p->dpi)), TRUE);
    // Bold text is wider, so the controls may need new places.
    ScheduleRelayout();
  });
}
void Win32Panels::SetFillColor(int panel, int control, unsigned rgb) {
  ModelPanels::SetFillColor(panel, control, rgb);
  OnGui([&] {
    Ctrl* c = At(panel, control);
    if (!c || !c->bar) return;
    // Kept here as well, because visual styles ignore PBM_SETBARCOLOR.
    c->fill = FromRgb(rgb);
    SendMessageW(c->hwnd, PBM_SETBARCOLOR, 0, static_cast<LPARAM>(c->fill));
    InvalidateRect(c->hwnd, nullptr, TRUE);
  });
}
void Win32Panels::SetTimerEnabled(int panel, int control, bool enabled) {
  ModelPanels::SetTimerEnabled(panel, control, enabled);
  OnGui([&] {
    // One hub timer serves whatever panel and control are named; the flag tells ResetTimer whether
    // it is running.
    timerOn_ = enabled;
    if (enabled) SetTimer(hub_, kTickTimer, TickMs(), nullptr);
    else KillTimer(hub_, kTickTimer);
  });
}
void Win32Panels::SetToolTip(int panel, int control, const std::string& text) {
  ModelPanels::SetToolTip(panel, control, text);
  OnGui([&] {
    Sheet* p = nullptr;
    Ctrl* c = At(panel, control, &p);
    if (c) Tip(*p, *c, W(text));
  });
}
void Win32Panels::SetPanelTitle(int panel, const std::string& title) {
  ModelPanels::SetPanelTitle(panel, title);
  OnGui([&] {
    if (Sheet* p = Get(panel)) SetWindowTextW(p->hwnd, W(title).c_str());
  });
}
void Win32Panels::SetWaitCursor(bool on) {
  // Written on the caller's thread, hence atomic, and before the window is asked for its cursor
  // again.
  waitCursor_ = on;
  OnGui([&] {
    POINT pt;
    GetCursorPos(&pt);
    SetCursorPos(pt.x, pt.y);  // asks the window under the pointer for its cursor again
    SetCursor(LoadCursorW(nullptr, on ? IDC_WAIT : IDC_ARROW));
  });
}
void Win32Panels::SetRunning(bool running, const std::string& reason) {
  // Windows accepts block reasons only from the thread that created the window.
  OnGui([&] {
    running_ = running;
    Sheet* main = Get(MainPanel());
    if (!main) return;
    if (running)
      ShutdownBlockReasonCreate(main->hwnd, W(reason).c_str());
    else
      ShutdownBlockReasonDestroy(main->hwnd);
  });
}
// Lets a busy caller on the window's thread refresh the screen. Only paint messages are taken, so
// posted clicks, keys and timer ticks stay queued. A worker returns at once, as PeekMessageW would
// look at its own queue.
void Win32Panels::ProcessDrawEvents() {
  if (GetCurrentThreadId() != gui_) return;
  MSG m;
  while (PeekMessageW(&m, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessageW(&m);
}
void Win32Panels::RunUserInterface() {
  BeginRun();
  MSG m;
  while (!Quitting() && GetMessageW(&m, nullptr, 0, 0) > 0) Pump(m);
}
void Win32Panels::QuitUserInterface() {
  // The quit state is set before the wake-up; the other way round the loop could wake, see nothing
  // and wait again.
  ModelPanels::QuitUserInterface();
  PostMessageW(hub_, WM_NULL, 0, 0);  // wakes the loop that waits for a message
}
void Win32Panels::ResetTimer() {
  ModelPanels::ResetTimer();
  OnGui([&] {
    // Setting the same timer again replaces it with the current interval; a stopped timer stays
    // stopped.
    if (timerOn_) SetTimer(hub_, kTickTimer, TickMs(), nullptr);
  });
}
bool Win32Panels::OpenDocumentInDefaultViewer(const std::string& path) {
  return OnGui([&] {
    // The path is taken as UTF-8, unlike the catalogue texts that go through W.
    auto r = reinterpret_cast<INT_PTR>(ShellExecuteW(PanelWindow(MainPanel()), L"open", Widen(path).c_str(),
                                                      nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success with a value above 32.
    return r > 32;
  });
}
// This and the lookups below read panels_ without OnGui, so they belong to the window's thread.
HWND Win32Panels::PanelWindow(int panel) {
  Sheet* p = Get(panel);
  return p ? p->hwnd : nullptr;
}
HWND Win32Panels::Control(int panel, int control) {
  Ctrl* c = At(panel, control);
  return c ? c->hwnd : nullptr;
}
HWND Win32Panels::ToolTips(int panel) {
  Sheet* p = Get(panel);
  return p ? p->tips : nullptr;
}
std::wstring Win32Panels::BarText(int panel, int control) {
  Ctrl* c = At(panel, control);
  return c && c->bar ? c->text : std::wstring();
}
bool Win32Panels::LightOn(int panel, int control) {
  Ctrl* c = At(panel, control);
  return c && c->light && c->on;
}
std::wstring Win32Panels::LightText(int panel, int control) {
  Ctrl* c = At(panel, control);
  return c && c->light ? c->text : std::wstring();
}
Sheet* Win32Panels::Get(int panel) {
  auto it = panels_.find(panel);
  return it == panels_.end() ? nullptr : it->second.get();
}
// The sheet is filled in even when the control is missing, but a control found means the sheet is
// not null.
Ctrl* Win32Panels::At(int panel, int control, Sheet** sheet) {
  Sheet* p = Get(panel);
  if (sheet) *sheet = p;
  return p ? Ctl(*p, control) : nullptr;
}
Ctrl* Win32Panels::Ctl(Sheet& p, int control) {
  auto it = p.controls.find(control);
  return it == p.controls.end() ? nullptr : &it->second;
}
// Identifier 1007 means control 7. The handle is compared too, since a window that is not the
// panel's control could carry a matching identifier.
Ctrl* Win32Panels::ByWindow(Sheet& p, HWND hwnd) {
  if (!hwnd) return nullptr;
  int id = GetDlgCtrlID(hwnd) - kControlIdBase;
  Ctrl* c = Ctl(p, id);
  return c && c->hwnd == hwnd ? c : nullptr;
}
// Discarded panels no longer count, even while their windows still exist.
bool Win32Panels::IsPanelWindow(HWND hwnd) {
  for (auto& [h, p] : panels_)
    if (p->hwnd == hwnd) return true;
  return false;
}

}  // namespace velmar::win32
