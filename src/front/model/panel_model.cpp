/*
 * Holds the state of the panels in memory and runs their event loop. Setters store values per
 * panel under one mutex, and some then call an On... hook once the mutex is free. Posted clicks
 * and closes wait in a queue until RunUserInterface hands them to Dispatch, which runs the
 * callbacks unlocked so that they may call the model again. A click on a control without a
 * callback is kept aside until AwaitCommit claims it.
 */
#include "front/model/panel_model.h"

#include <algorithm>

#include "catalogue/controls.h"

namespace velmar {

// The caller must hold mu_ and must not use the pointer after releasing it, since DiscardPanel may
// erase the entry.
ModelPanels::Panel* ModelPanels::Find(int panel) {
  auto it = panels_.find(panel);
  return it == panels_.end() ? nullptr : &it->second;
}

int ModelPanels::LoadPanel(int resource) {
  // The check relies on these two constants being the lowest and highest resource numbers.
  if (resource < kResRestartPopup || resource > kResStationPanel) return -1;
  std::lock_guard<std::mutex> g(mu_);
  int h = nextHandle_++;
  panels_[h].resource = resource;
  // The first main or station panel loaded drives the timer; a later one does not replace it. Zero
  // means there is none.
  if ((resource == kResMainPanel || resource == kResStationPanel) && mainPanel_ == 0) mainPanel_ = h;
  return h;
}

void ModelPanels::DisplayPanel(int) {}

void ModelPanels::DiscardPanel(int panel) {
  std::lock_guard<std::mutex> g(mu_);
  panels_.erase(panel);
  // The popup may lie anywhere in the stack, so it is removed by value and not just from the top.
  popups_.erase(std::remove(popups_.begin(), popups_.end(), panel), popups_.end());
  if (panel == mainPanel_) mainPanel_ = 0;
}

void ModelPanels::InstallPopup(int panel) {
  bool hasCallback;
  {
    std::lock_guard<std::mutex> g(mu_);
    popups_.push_back(panel);
    unclaimed_.clear();  // a second click on an earlier popup must not answer this one
    Panel* p = Find(panel);
    hasCallback = p && p->callbacks.count(POPUP_NEXT);
  }
  // Called after the lock is released, because the hook may call methods that take mu_, which is
  // not recursive.
  if (hasCallback) OnCallbackPopup(panel);
}

void ModelPanels::RemovePopup() {
  std::lock_guard<std::mutex> g(mu_);
  // Takes the popup off the stack but keeps its panel and texts until DiscardPanel.
  if (!popups_.empty()) popups_.pop_back();
}

// TopPopup and Quitting lock mu_ themselves, so it must not be held here. On false, the two
// outputs are left unchanged.
bool ModelPanels::GetUserEvent(int* panel, int* control) {
  int top = TopPopup();
  if (top == 0 || Quitting()) return false;
  if (!AwaitNext(top)) return false;
  *panel = top;
  *control = POPUP_NEXT;
  return true;
}

void ModelPanels::InstallCtrlCallback(int panel, int control, CtrlCallback cb) {
  std::lock_guard<std::mutex> g(mu_);
  if (Panel* p = Find(panel)) p->callbacks[control] = std::move(cb);
}

void ModelPanels::DetachCtrlCallback(int panel, int control) {
  std::lock_guard<std::mutex> g(mu_);
  // From now on a click on this control counts as unclaimed, and AwaitCommit can receive it.
  if (Panel* p = Find(panel)) p->callbacks.erase(control);
}

void ModelPanels::InstallPanelCallback(int panel, PanelCallback cb) {
  std::lock_guard<std::mutex> g(mu_);
  if (Panel* p = Find(panel)) p->panelCallback = std::move(cb);
}

void ModelPanels::SetCtrlVal(int panel, int control, const std::string& text) {
  bool append = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    Panel* p = Find(panel);
    if (!p) return;
    // The status box of the main panel and nothing else is a text box.
    append = (p->resource == kResMainPanel || p->resource == kResStationPanel) && control == MAIN_STATUS;
    // With a kStatusBoxTail of 1000, a box that reaches 1100 bytes loses its first 350 and keeps
    // the last 750.
    if (append) {
      std::string& box = p->text[control];
      box += text;
      // Trimmed by a quarter at a time, not at every append.
      if (box.size() > kStatusBoxTail) box.erase(0, box.size() - kStatusBoxTail * 3 / 4);
    } else {
      p->text[control] = text;
    }
  }
  // The hook gets just the new piece, not the stored box, and `append` says how to apply it.
  OnText(panel, control, text, append);
}

void ModelPanels::SetCtrlVal(int panel, int control, double value) {
  {
    std::lock_guard<std::mutex> g(mu_);
    Panel* p = Find(panel);
    if (!p) return;
    // Numbers and texts are stored apart: GetCtrlVal returns 0 for a control that was given only a
    // text.
    p->value[control] = value;
  }
  OnValue(panel, control, value);
}

double ModelPanels::GetCtrlVal(int panel, int control) { return Value(panel, control); }

void ModelPanels::ResetTextBox(int panel, int control, const std::string& text) {
  std::lock_guard<std::mutex> g(mu_);
  // Replaces the text even in a status box, where SetCtrlVal would append, and does not call
  // OnText.
  if (Panel* p = Find(panel)) p->text[control] = text;
}

void ModelPanels::DefaultCtrl(int panel, int control) {
  std::lock_guard<std::mutex> g(mu_);
  if (Panel* p = Find(panel)) {
    // With the entries gone, the getters return their fallbacks. Label, colour, tooltip and
    // dimming stay.
    p->text.erase(control);
    p->value.erase(control);
  }
}

void ModelPanels::SetDimmed(int panel, int control, bool dimmed) {
  std::lock_guard<std::mutex> g(mu_);
  // Dispatch reads this when it handles an event, so a click already queued is judged by the state
  // at that later moment.
  if (Panel* p = Find(panel)) p->dimmed[control] = dimmed;
}

void ModelPanels::SetDimmedReason(int panel, int control, const std::string& why) {
  std::lock_guard<std::mutex> g(mu_);
  if (Panel* p = Find(panel)) p->dimmedWhy[control] = why;
}

void ModelPanels::SetLabel(int panel, int control, const std::string& label) {
  {
    std::lock_guard<std::mutex> g(mu_);
    Panel* p = Find(panel);
    if (!p) return;
    p->label[control] = label;
  }
  OnLabel(panel, control, label);
}

void ModelPanels::SetFillColor(int panel, int control, unsigned rgb) {
  std::lock_guard<std::mutex> g(mu_);
  if (Panel* p = Find(panel)) p->fill[control] = rgb;
}

// The control number is ignored: a panel has one timer flag, and all panels share nextTick_.
// Either setting starts a full interval again.
void ModelPanels::SetTimerEnabled(int panel, int, bool enabled) {
  std::lock_guard<std::mutex> g(mu_);
  if (Panel* p = Find(panel)) p->timerEnabled = enabled;
  nextTick_ = std::chrono::steady_clock::now() + clock_.Scaled(timerInterval_);
  // The loop may be waiting without a deadline, so it must wake to see the new flag.
  cv_.notify_all();
}

void ModelPanels::SetToolTip(int panel, int control, const std::string& text) {
  std::lock_guard<std::mutex> g(mu_);
  if (Panel* p = Find(panel)) p->tooltip[control] = text;
}

void ModelPanels::SetPanelTitle(int panel, const std::string& title) {
  std::lock_guard<std::mutex> g(mu_);
  if (Panel* p = Find(panel)) p->title = title;
}

void ModelPanels::ResetTimer() {
  std::lock_guard<std::mutex> g(mu_);
  // No wake-up is needed: if the loop wakes at the old time, it finds the tick not yet due and
  // waits again.
  nextTick_ = std::chrono::steady_clock::now() + clock_.Scaled(timerInterval_);
}

bool ModelPanels::OpenDocumentInDefaultViewer(const std::string&) { return false; }

void ModelPanels::PostCommit(int panel, int control) {
  std::lock_guard<std::mutex> g(mu_);
  // Only queues the click; the callback runs later, on the thread that dispatches it.
  events_.push_back({panel, control, EVENT_COMMIT});
  cv_.notify_all();
}

void ModelPanels::PostClose(int panel) {
  std::lock_guard<std::mutex> g(mu_);
  events_.push_back({panel, 0, EVENT_CLOSE});
  cv_.notify_all();
}

// Must be called without mu_. Everything needed is copied under the lock and run after it. Events
// for a discarded panel are dropped, and a close skips the dimming check.
void ModelPanels::Dispatch(const Event& e) {
  CtrlCallback ctrl;
  PanelCallback pan;
  std::string refused;
  {
    std::lock_guard<std::mutex> g(mu_);
    Panel* p = Find(e.panel);
    if (!p) return;
    if (e.event == EVENT_CLOSE) {
      pan = p->panelCallback;
    } else {
      // A click on a dimmed control is reported with its reason, or dropped if none was set. A
      // timer tick is dropped in both cases.
      if (p->dimmed[e.control]) {
        if (e.event != EVENT_COMMIT) return;
        refused = p->dimmedWhy[e.control];
        if (refused.empty()) return;
      } else {
        auto it = p->callbacks.find(e.control);
        if (it == p->callbacks.end()) {
          if (e.event == EVENT_COMMIT) {
            unclaimed_.push_back({e.panel, e.control});
            cv_.notify_all();
          }
          return;
        }
        ctrl = it->second;  // a copy: the callback may discard its own panel
      }
    }
  }
  if (!refused.empty()) return OnRefused(refused);
  if (pan) pan(e.panel, e.event);
  if (ctrl) ctrl(e.panel, e.control, e.event);
}

// Each waiting click answers one wait. Without a pump, another thread must dispatch the click that
// ends the wait.
bool ModelPanels::AwaitCommit(int panel, int control, const std::function<void()>& pump) {
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    auto it = std::find(unclaimed_.begin(), unclaimed_.end(), std::make_pair(panel, control));
    // Tested before quit_, so a click that has already arrived still counts when the interface is
    // quitting.
    if (it != unclaimed_.end()) {
      unclaimed_.erase(it);
      return true;
    }
    if (quit_) return false;
    if (pump) {
      // The pump may dispatch events, which takes mu_. It also has to do any waiting, as this
      // branch does not sleep.
      lk.unlock();
      pump();
      lk.lock();
    } else {
      cv_.wait(lk);
    }
  }
}

void ModelPanels::BeginRun() {
  std::lock_guard<std::mutex> g(mu_);
  // While quit_ is set, GetUserEvent and an unanswered AwaitCommit return false at once.
  quit_ = false;
}

int ModelPanels::MainPanel() {
  std::lock_guard<std::mutex> g(mu_);
  return mainPanel_;
}

void ModelPanels::RunUserInterface() {
  std::unique_lock<std::mutex> lk(mu_);
  quit_ = false;
  while (!quit_) {
    Panel* main = Find(mainPanel_);
    bool timer = main && main->timerEnabled;
    if (events_.empty()) {
      if (timer)
        cv_.wait_until(lk, nextTick_);
      else
        cv_.wait(lk);
    }
    if (quit_) break;
    if (!events_.empty()) {
      Event e = events_.front();
      events_.pop_front();
      // Raised before the lock is released, so Idle cannot report true between taking the event
      // and finishing its callback.
      ++dispatching_;
      lk.unlock();
      Dispatch(e);
      lk.lock();
      --dispatching_;
      // Queued events go first: the timer is looked at only once the queue is empty.
      continue;
    }
    // Looked up again because the wait released the lock and the panel may have been discarded
    // meanwhile.
    main = Find(mainPanel_);
    if (main && main->timerEnabled && std::chrono::steady_clock::now() >= nextTick_) {
      // Counted from now, so missed ticks are not made up: with an interval of 1 s, a callback
      // lasting 3 s is followed by one late tick, not three.
      nextTick_ = std::chrono::steady_clock::now() + clock_.Scaled(timerInterval_);
      lk.unlock();
      Dispatch({mainPanel_, MAIN_TIMER, EVENT_TIMER_TICK});
      lk.lock();
    }
  }
  lk.unlock();
  OnQuit();
}

void ModelPanels::QuitUserInterface() {
  std::lock_guard<std::mutex> g(mu_);
  // Ends both the loop and the waits in AwaitCommit. Events still queued stay there for the next
  // run.
  quit_ = true;
  cv_.notify_all();
}

bool ModelPanels::Quitting() {
  std::lock_guard<std::mutex> g(mu_);
  return quit_;
}

bool ModelPanels::Idle() {
  std::lock_guard<std::mutex> g(mu_);
  // A running timer callback is not counted in dispatching_.
  return events_.empty() && dispatching_ == 0;
}

int ModelPanels::TopPopup() {
  std::lock_guard<std::mutex> g(mu_);
  return popups_.empty() ? 0 : popups_.back();
}

// Uses find, so that reading adds no entry. An unknown panel and a control that was never set give
// the same fallback.
#define MODEL_GETTER(Type, Name, field, fallback)         \
  Type ModelPanels::Name(int panel, int control) {        \
    std::lock_guard<std::mutex> g(mu_);                   \
    Panel* p = Find(panel);                               \
    if (!p) return fallback;                              \
    auto it = p->field.find(control);                     \
    return it == p->field.end() ? fallback : it->second;  \
  }
MODEL_GETTER(std::string, Text, text, std::string())
MODEL_GETTER(double, Value, value, 0.0)
MODEL_GETTER(std::string, Label, label, std::string())
MODEL_GETTER(std::string, ToolTip, tooltip, std::string())
MODEL_GETTER(bool, Dimmed, dimmed, false)
MODEL_GETTER(unsigned, FillColor, fill, 0u)
#undef MODEL_GETTER

void ModelPanels::SetTableCell(int panel, int control, int row, int column, const std::string& text) {
  // Rows derives its count from the highest row key, so negative positions are kept out.
  if (row < 0 || column < 0) return;
  {
    std::lock_guard<std::mutex> g(mu_);
    Panel* p = Find(panel);
    if (!p) return;
    p->cells[control][{row, column}] = text;
  }
  OnCell(panel, control, row, column, text);
}

int ModelPanels::GetTableRow(int panel, int control) {
  std::lock_guard<std::mutex> g(mu_);
  Panel* p = Find(panel);
  if (!p) return -1;
  auto it = p->selectedRow.find(control);
  return it == p->selectedRow.end() ? -1 : it->second;
}

void ModelPanels::SelectRow(int panel, int control, int row) {
  std::lock_guard<std::mutex> g(mu_);
  // The row is stored as given, without a check against Rows.
  if (Panel* p = Find(panel)) p->selectedRow[control] = row;
}

void ModelPanels::SetTableHeader(int panel, int control, int column, const std::string& text) {
  std::lock_guard<std::mutex> g(mu_);
  // Kept apart from the cells, so a header does not count as a row.
  if (Panel* p = Find(panel)) p->headers[{control, column}] = text;
}

std::string ModelPanels::Header(int panel, int control, int column) {
  std::lock_guard<std::mutex> g(mu_);
  Panel* p = Find(panel);
  if (!p) return "";
  auto h = p->headers.find({control, column});
  return h == p->headers.end() ? "" : h->second;
}

std::string ModelPanels::Cell(int panel, int control, int row, int column) {
  std::lock_guard<std::mutex> g(mu_);
  Panel* p = Find(panel);
  if (!p) return "";
  auto t = p->cells.find(control);
  if (t == p->cells.end()) return "";
  auto c = t->second.find({row, column});
  return c == t->second.end() ? "" : c->second;
}

int ModelPanels::Rows(int panel, int control) {
  std::lock_guard<std::mutex> g(mu_);
  Panel* p = Find(panel);
  if (!p) return 0;
  auto t = p->cells.find(control);
  // Keys are ordered by row first, so the last one has the highest row. A single cell at row 4
  // gives 5, with rows 0 to 3 empty.
  return t == p->cells.end() || t->second.empty() ? 0 : t->second.rbegin()->first.first + 1;
}

bool ModelPanels::TimerEnabled(int panel, int) {
  std::lock_guard<std::mutex> g(mu_);
  Panel* p = Find(panel);
  return p && p->timerEnabled;
}

std::string ModelPanels::Title(int panel) {
  std::lock_guard<std::mutex> g(mu_);
  Panel* p = Find(panel);
  return p ? p->title : std::string();
}

int ModelPanels::ResourceOf(int panel) {
  std::lock_guard<std::mutex> g(mu_);
  Panel* p = Find(panel);
  return p ? p->resource : 0;
}

}  // namespace velmar
