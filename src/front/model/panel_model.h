// The panel model: every panel's state, the callbacks, the popups and the one dispatch of
// events, with an event loop for front ends that have none of their own. The terminal, the
// Qt window and the tests' recording panels only draw it and forward input. Thread-safe:
// the worker may call in.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/panel.h"

namespace velmar {

class ModelPanels : public PanelServices {
 public:
  explicit ModelPanels(Clock& clock, double timerInterval = 1.0)
      : clock_(clock), timerInterval_(timerInterval) {}

  int LoadPanel(int resource) override;
  void DisplayPanel(int panel) override;
  void SetActivePanel(int) override {}
  void DiscardPanel(int panel) override;
  void InstallPopup(int panel) override;
  void RemovePopup() override;
  bool GetUserEvent(int* panel, int* control) override;
  void InstallCtrlCallback(int panel, int control, CtrlCallback cb) override;
  void DetachCtrlCallback(int panel, int control) override;
  void InstallPanelCallback(int panel, PanelCallback cb) override;
  void SetCtrlVal(int panel, int control, const std::string& text) override;
  void SetCtrlVal(int panel, int control, double value) override;
  double GetCtrlVal(int panel, int control) override;
  void ResetTextBox(int panel, int control, const std::string& text) override;
  void DefaultCtrl(int panel, int control) override;
  void SetDimmed(int panel, int control, bool dimmed) override;
  void SetDimmedReason(int panel, int control, const std::string& why) override;
  void SetLabel(int panel, int control, const std::string& label) override;
  void SetTextColor(int, int, unsigned) override {}
  void SetTextBold(int, int, bool) override {}
  void SetFillColor(int panel, int control, unsigned rgb) override;
  void SetTimerEnabled(int panel, int control, bool enabled) override;
  double GetTimerInterval(int, int) override { return timerInterval_; }
  void SetToolTip(int panel, int control, const std::string& text) override;
  void SetPanelTitle(int panel, const std::string& title) override;
  void SetTableCell(int panel, int control, int row, int column, const std::string& text) override;
  int GetTableRow(int panel, int control) override;
  void SetTableHeader(int panel, int control, int column, const std::string& text) override;
  void SetWaitCursor(bool) override {}
  void ProcessDrawEvents() override {}
  void RunUserInterface() override;
  void QuitUserInterface() override;
  void ResetTimer() override;
  bool OpenDocumentInDefaultViewer(const std::string& path) override;

  // Queues a commit as if the user had pressed `control`; dispatched by the event loop.
  void PostCommit(int panel, int control);
  void PostClose(int panel);

  // The user selected `row` of a table (-1: none); front ends call it from their widget.
  void SelectRow(int panel, int control, int row);

  // Read back (tests, terminal output).
  std::string Cell(int panel, int control, int row, int column);
  // A column header set at run time; "" while the panel file's stands.
  std::string Header(int panel, int control, int column);
  int Rows(int panel, int control);
  std::string Text(int panel, int control);
  double Value(int panel, int control);
  std::string Label(int panel, int control);
  std::string ToolTip(int panel, int control);
  bool Dimmed(int panel, int control);
  bool TimerEnabled(int panel, int control);
  unsigned FillColor(int panel, int control);
  std::string Title(int panel);
  int ResourceOf(int panel);
  int TopPopup();
  bool Quitting();
  // No event waits and none is being dispatched: what was posted has been handled.
  bool Idle();

 protected:
  // Hooks for the concrete front end.
  virtual void OnText(int /*panel*/, int /*control*/, const std::string& /*text*/, bool /*append*/) {}
  virtual void OnValue(int /*panel*/, int /*control*/, double /*value*/) {}
  virtual void OnLabel(int /*panel*/, int /*control*/, const std::string& /*label*/) {}
  virtual void OnCell(int /*panel*/, int /*control*/, int /*row*/, int /*column*/, const std::string& /*text*/) {}
  // A popup without callbacks is up and the worker waits on it: true for Next,
  // false when the user closed it or input ended.
  virtual bool AwaitNext(int panel) = 0;
  // A popup whose Next has a callback was shown from the main thread.
  virtual void OnCallbackPopup(int /*panel*/) {}
  virtual void OnQuit() {}
  // A commit of a dimmed control was dropped; `why` is its reason (Windows-1252).
  virtual void OnRefused(const std::string& /*why*/) {}

  struct Event {
    int panel, control, event;
  };
  // The one dispatch: to the control's callback (never a dimmed control's: its reason, if
  // any, goes to OnRefused), the panel's close callback, or, for a commit no callback takes,
  // to the worker that waits for it.
  void Dispatch(const Event& e);
  // Waits for a commit of `control` on `panel` that no callback took; false once the
  // interface quits. A GUI thread passes `pump` to keep its own events flowing meanwhile.
  bool AwaitCommit(int panel, int control, const std::function<void()>& pump = nullptr);
  // For front ends that run their own event loop instead of RunUserInterface.
  void BeginRun();
  int MainPanel();

  struct Panel {
    int resource = 0;
    std::map<int, std::string> text;
    std::map<int, double> value;
    std::map<int, std::string> label;
    std::map<int, std::string> tooltip;
    std::map<int, bool> dimmed;
    std::map<int, std::string> dimmedWhy;
    std::map<int, unsigned> fill;
    std::map<int, std::map<std::pair<int, int>, std::string>> cells;  // table -> (row, column)
    std::map<int, int> selectedRow;
    std::map<std::pair<int, int>, std::string> headers;  // (table, column)
    std::map<int, CtrlCallback> callbacks;
    PanelCallback panelCallback;
    std::string title;
    bool timerEnabled = false;
  };
  Panel* Find(int panel);  // caller holds mu_

  Clock& clock_;
  std::mutex mu_;
  std::condition_variable cv_;

 private:
  double timerInterval_;
  std::map<int, Panel> panels_;
  std::deque<int> popups_;
  std::deque<Event> events_;
  std::deque<std::pair<int, int>> unclaimed_;  // commits no callback took: panel, control
  int nextHandle_ = 1;
  int mainPanel_ = 0;
  int dispatching_ = 0;  // events of RunUserInterface's loop being dispatched
  bool quit_ = false;
  std::chrono::steady_clock::time_point nextTick_{};
};

}  // namespace velmar
