// Panel and popup services the loader is written against.
// Texts passed in are Windows-1252 bytes; backends convert them for display.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace velmar {

constexpr int EVENT_COMMIT = 1;
constexpr int EVENT_CLOSE = 11;
constexpr int EVENT_TIMER_TICK = 15;

// Panel resources of the panel file.
constexpr int kResRestartPopup = 1;
constexpr int kResInstructionPopup = 2;
constexpr int kResMainPanel = 3;
// The station's overview of its lanes: the main panel of a station's window.
constexpr int kResStationPanel = 4;

// The status box keeps the newest this many bytes of the exchange (the log keeps it all):
// a device that never stops talking must not fill the PC's memory through it.
constexpr size_t kStatusBoxTail = 256 * 1024;

using CtrlCallback = std::function<int(int panel, int control, int event)>;
using PanelCallback = std::function<int(int panel, int event)>;

struct PopupButtons {
  std::string b1, b2, b3;   // empty label: no such button
  int active = 1;           // button with the focus
  int enter = 0;            // button bound to Enter, 0 none
  int escape = 0;           // button bound to Escape, 0 none
};

class PanelServices {
 public:
  virtual ~PanelServices() = default;

  // Returns a handle (>0) or a negative error when the panel file cannot be read.
  virtual int LoadPanel(int resource) = 0;
  virtual void DisplayPanel(int panel) = 0;
  virtual void SetActivePanel(int panel) = 0;
  virtual void DiscardPanel(int panel) = 0;
  virtual void InstallPopup(int panel) = 0;
  virtual void RemovePopup() = 0;  // removes the topmost popup
  // Blocks until the user commits a control of a panel that has no callback for it.
  // Returns false when the interface is closing; the caller must not treat that as a commit.
  virtual bool GetUserEvent(int* panel, int* control) = 0;

  virtual void InstallCtrlCallback(int panel, int control, CtrlCallback cb) = 0;
  virtual void DetachCtrlCallback(int panel, int control) = 0;
  virtual void InstallPanelCallback(int panel, PanelCallback cb) = 0;

  // On a text box the text is appended; elsewhere it replaces the value.
  virtual void SetCtrlVal(int panel, int control, const std::string& text) = 0;
  virtual void SetCtrlVal(int panel, int control, double value) = 0;
  virtual double GetCtrlVal(int panel, int control) = 0;
  virtual void ResetTextBox(int panel, int control, const std::string& text) = 0;
  virtual void DefaultCtrl(int panel, int control) = 0;

  virtual void SetDimmed(int panel, int control, bool dimmed) = 0;
  // Why `control` is dimmed, for a front end where a dimmed control can still be asked for
  // (a command typed in a terminal): it says this rather than drop the request. A window's
  // dimmed button takes no click: nothing by default.
  virtual void SetDimmedReason(int /*panel*/, int /*control*/, const std::string& /*why*/) {}
  virtual void SetLabel(int panel, int control, const std::string& label) = 0;
  virtual void SetTextColor(int panel, int control, unsigned rgb) = 0;
  virtual void SetTextBold(int panel, int control, bool bold) = 0;
  virtual void SetFillColor(int panel, int control, unsigned rgb) = 0;
  virtual void SetTimerEnabled(int panel, int control, bool enabled) = 0;
  virtual double GetTimerInterval(int panel, int control) = 0;
  virtual void SetToolTip(int panel, int control, const std::string& text) = 0;
  virtual void SetPanelTitle(int panel, const std::string& title) = 0;

  // A table's cell; rows and columns count from 0, rows are added as their cells are set.
  // In the column the panel file names as the table's progress column the text is a
  // percentage, drawn as a bar.
  virtual void SetTableCell(int panel, int control, int row, int column, const std::string& text) = 0;
  // A table's column header, in place of the panel file's.
  virtual void SetTableHeader(int panel, int control, int column, const std::string& text) = 0;
  // The row the user selected in a table, -1 when none.
  virtual int GetTableRow(int panel, int control) = 0;

  virtual void MessagePopup(const std::string& title, const std::string& message) = 0;
  // Returns the number (1..3) of the button pressed, or the Escape button's number.
  virtual int GenericMessagePopup(const std::string& title, const std::string& message,
                                  const PopupButtons& buttons) = 0;

  virtual void SetWaitCursor(bool on) = 0;
  // A run is under way (`reason` says what), or over: a window may then ask the system not to
  // end the session under it. Nothing by default.
  virtual void SetRunning(bool /*running*/, const std::string& /*reason*/) {}
  virtual void ProcessDrawEvents() = 0;
  virtual void RunUserInterface() = 0;
  virtual void QuitUserInterface() = 0;
  virtual void ResetTimer() = 0;
  // False when no viewer took the document, so the caller can name its path instead.
  virtual bool OpenDocumentInDefaultViewer(const std::string& path) = 0;
};

}  // namespace velmar
