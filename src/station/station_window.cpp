/*
 * Drives the station's window: a table with one row per lane, a status box for the chosen lane and
 * the popups that lanes ask for through the shared queue `asks_`. The timer's Tick does the
 * recurring work in a fixed order: device changes, table, status text, stop requests, leaving,
 * next popup. Buttons act at once and then refresh the table. Device changes and stop requests
 * come from outside the window's flow, so they are only noted, in an atomic flag and a locked
 * queue, until a tick takes them. Leaving sets a flag; a later or immediate tick ends the event
 * loop once no lane is left running, and Run then collects the lanes' statuses.
 */
#include "station/station_window.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>

#include "station/lane.h"
#include "station/lanes.h"
#include "catalogue/controls.h"

namespace velmar {
namespace {

// The window's texts are Windows-1252; the lane label's middle dot is the one character of
// it beyond ASCII.
std::string ForWindow(std::string utf8) {
  // Each pass shortens the text by one byte, so the loop ends. Other characters beyond ASCII would
  // stay as UTF-8 bytes.
  for (size_t at; (at = utf8.find("\xC2\xB7")) != std::string::npos;) utf8.replace(at, 2, "\xB7");
  return utf8;
}

// Both empty gives an empty cell; one empty shows as a question mark: "2.01" and "" give "ARM
// 2.01", then "M16C ?" on the next line.
std::string Tags(const std::string& arm, const std::string& m16c) {
  if (arm.empty() && m16c.empty()) return "";
  return "ARM " + (arm.empty() ? std::string("?") : arm) + "\nM16C " + (m16c.empty() ? std::string("?") : m16c);
}

// A lane's slot in the window. The Lane inside may be replaced by a new one on the same number,
// while the slot and its row stay.
struct WindowLane {
  std::unique_ptr<Lane> lane;
  bool unplugged = false;  // its adapter was missing at the last look
  // What the ledger said of this run's instrument.
  std::string historyRun;  // the run it was read for
  // Holds for the current run only while `historyRun` equals the run's id; Refresh checks that
  // before showing it.
  LaneHistory history;
};

class StationWindow {
 public:
  StationWindow(PanelServices& ui, const StationSetup& setup)
      : ui_(ui), setup_(setup), release_(ReleaseDigests(setup.programDir)),
        ledgerPath_(JoinPath(setup.workDir, kLedgerFile)) {}

  int Run(const std::vector<LaneInstrument>& instruments) {
    panel_ = ui_.LoadPanel(kResStationPanel);
    if (panel_ < 0) {
      setup_.out << "velmar-loader: the station's panel file (Velmar-loader-4.ui) cannot be read\n" << std::flush;
      return 1;
    }
    Translate();
    for (int c : {STATION_UPGRADE_ALL, STATION_UPGRADE, STATION_CLEANUP, STATION_SHOW_STATUS, STATION_RESCAN,
                  STATION_EXIT, STATION_TIMER})
      ui_.InstallCtrlCallback(panel_, c, [this](int, int control, int event) { return OnControl(control, event); });
    ui_.InstallPanelCallback(panel_, [this](int, int event) {
      if (event == EVENT_CLOSE) Leave();
      return 0;
    });
    // Without a scan function there is nothing to look again with, so the button stays dimmed.
    ui_.SetDimmed(panel_, STATION_RESCAN, !setup_.scan);
    // Set on the watch's thread, which may outlive this window: the flag is shared.
    if (setup_.devices && setup_.scan)
      setup_.devices->Start([changed = devicesChanged_] { *changed = true; });
    for (const LaneInstrument& inst : instruments) AddLane(inst);
    ui_.DisplayPanel(panel_);
    ui_.SetTimerEnabled(panel_, STATION_TIMER, true);
    if (setup_.stopRequests) {
      // The handler captures this window, so it is withdrawn right after the event loop, before
      // the window can go.
      setup_.stopRequests([this](const StopRequest& r) {
        std::lock_guard<std::mutex> g(stopMu_);
        stops_.push_back(r);  // the window's tick hands it to the lanes
      });
    }
    Refresh();
    ui_.RunUserInterface();
    if (setup_.stopRequests) setup_.stopRequests(nullptr);
    asks_.Close();  // a lane still running cannot be left behind
    std::vector<int> statuses;
    // Finish gives a list because one lane can serve several runs; the statuses of all of them
    // count towards the station's exit status.
    for (auto& l : lanes_)
      for (int status : l->lane->Finish()) statuses.push_back(status);
    lanes_.clear();
    ui_.DiscardPanel(panel_);
    return StationStatus(statuses);
  }

 private:
  const char* T(Msg m) const { return Texte(m, setup_.language); }
  // "Lane 2": a lane named at the start of a message.
  std::string LaneNamed(int number) const {
    std::string word = T(Msg::Lane);
    // Only an ASCII first letter is raised ("lane" becomes "Lane"); any other first byte stays as
    // it is.
    if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
    return word + " " + std::to_string(number);
  }

  // The panel in the station's language.
  void Translate() {
    ui_.SetPanelTitle(panel_, T(Msg::StationTitle));
    const std::pair<int, Msg> labels[] = {{STATION_UPGRADE_ALL, Msg::StationUpgradeAll},
                                          {STATION_UPGRADE, Msg::StationUpgradeLane},
                                          {STATION_CLEANUP, Msg::StationCleanUpLane},
                                          {STATION_SHOW_STATUS, Msg::StationShowStatus},
                                          {STATION_RESCAN, Msg::StationRescan},
                                          {STATION_EXIT, Msg::StationExit}};
    for (const auto& [control, text] : labels) ui_.SetLabel(panel_, control, T(text));
    ui_.SetToolTip(panel_, STATION_RESCAN, T(Msg::StationRescanTip));
    const std::pair<int, Msg> columns[] = {
        {COL_LANE, Msg::ColumnLane},         {COL_PORT, Msg::ColumnPort},         {COL_SERIAL, Msg::ColumnSerial},
        {COL_STATE, Msg::ColumnState},       {COL_PHASE, Msg::ColumnPhase},       {COL_PROGRESS, Msg::ColumnProgress},
        {COL_TIME, Msg::ColumnTime},         {COL_HARDWARE, Msg::ColumnHardware}, {COL_BEFORE, Msg::ColumnBefore},
        {COL_AFTER, Msg::ColumnAfter},       {COL_HISTORY, Msg::ColumnHistory}};
    for (const auto& [column, text] : columns) ui_.SetTableHeader(panel_, STATION_LANES, column, T(text));
  }

  // A lane's number is its place in `lanes_` counted from 1, and its row is that number less 1.
  // This holds because lanes are added at the end and none is removed while the window runs.
  void AddLane(const LaneInstrument& inst) {
    lanes_.push_back(std::make_unique<WindowLane>());
    const int number = static_cast<int>(lanes_.size());
    StartLane(*lanes_.back(), number, inst);
    const int row = number - 1;
    ui_.SetTableCell(panel_, STATION_LANES, row, COL_LANE, std::to_string(number));
    ui_.SetTableCell(panel_, STATION_LANES, row, COL_PORT,
                     inst.node + (inst.busPath.empty() ? "" : " \xB7 USB " + inst.busPath));
  }

  // The lane, started at once; it waits for its commands.
  void StartLane(WindowLane& slot, int number, const LaneInstrument& inst) {
    slot.lane = std::make_unique<Lane>(number, inst, setup_, asks_, nullptr);
    // A lane that did not start keeps its slot and row, so that Command can try it again.
    if (!slot.lane->Start()) Say(LaneNamed(number) + " " + T(Msg::StationCannotStart) + " " + slot.lane->Look().refused);
  }

  // Buttons act on a commit only. The timer returns early, as Tick refreshes the table itself.
  int OnControl(int control, int event) {
    if (control == STATION_TIMER) {
      if (event == EVENT_TIMER_TICK) Tick();
      return 0;
    }
    if (event != EVENT_COMMIT) return 0;
    WindowLane* chosen = Selected();
    switch (control) {
      case STATION_UPGRADE_ALL:
        for (auto& l : lanes_) Command(*l, false);
        break;
      case STATION_UPGRADE:
      case STATION_CLEANUP:
        if (chosen) Command(*chosen, control == STATION_CLEANUP);
        else Say(T(Msg::StationSelectLane));
        break;
      case STATION_SHOW_STATUS:
        if (!chosen) {
          Say(T(Msg::StationSelectLane));
          break;
        }
        shownLane_ = chosen->lane->number();
        // With the box and the remembered text both empty, ShowStatus takes the lane's whole text
        // as new and puts it in.
        shownText_.clear();
        ui_.ResetTextBox(panel_, STATION_STATUS, "");
        ShowStatus();
        break;
      case STATION_RESCAN:
        Rescan();
        break;
      case STATION_EXIT:
        Leave();
        break;
    }
    Refresh();
    return 0;
  }

  WindowLane* Selected() {
    const int row = ui_.GetTableRow(panel_, STATION_LANES);
    // Null when no row is chosen or the row lies beyond the lanes; callers must check.
    return row >= 0 && row < static_cast<int>(lanes_.size()) ? lanes_[static_cast<size_t>(row)].get() : nullptr;
  }

  // A run on the lane; refused while it makes one. A lane whose run is over serves the next
  // instrument in its socket (after a failure that stands for running the program again);
  // one that could not start tries again. A lane still starting makes it once it has started.
  void Command(WindowLane& l, bool cleanUp) {
    if (!l.lane->Look().started) {
      // Number and instrument are copied first because the reset destroys the lane that holds
      // them. The old lane is gone before a new one starts on the same instrument.
      const int number = l.lane->number();
      const LaneInstrument inst = l.lane->instrument();
      l.lane.reset();
      StartLane(l, number, inst);
    }
    // Looked at anew, since the lane may just have been replaced.
    const LaneLook look = l.lane->Look();
    if (!look.started || look.busy || look.ended) return;
    if (!l.lane->Statuses().empty()) {
      if (shownLane_ == l.lane->number()) shownText_.clear();
      Say(LaneNamed(l.lane->number()) + ": " + T(Msg::StationNextRun) + ".");
    }
    l.lane->Run(cleanUp);
  }

  void Rescan() {
    // FollowDevices announces new lanes itself, so only the empty result needs a message here.
    if (!setup_.scan || FollowDevices() == 0) Say(T(Msg::StationNothingNew));
  }

  // The adapters plugged in now: a new one gets a lane, a lane whose adapter is gone says so;
  // how many lanes were added.
  size_t FollowDevices() {
    // Needs `setup_.scan`: Rescan tests it, and the flag that leads Tick here is set only by a
    // watch started when there is a scan.
    const std::vector<LaneInstrument> found = setup_.scan();
    std::vector<std::string> known;
    for (auto& l : lanes_) {
      const std::string& node = l->lane->instrument().node;
      known.push_back(node);
      // Lanes are matched to adapters by node. The mark is worked out afresh at each look, so it
      // clears when the node is found again.
      l->unplugged = std::none_of(found.begin(), found.end(), [&](const LaneInstrument& i) { return i.node == node; });
    }
    std::vector<LaneInstrument> added = NewInstruments(found, known);
    // Adding waits until the loop over `lanes_` is done, because AddLane makes that vector grow.
    for (const LaneInstrument& inst : added) AddLane(inst);
    if (!added.empty()) Say(std::to_string(added.size()) + " " + T(Msg::StationNewLanes));
    return added.size();
  }

  void Leave() {
    // The flag outlasts the tick below: if a tick is already under way, the call returns at once
    // and a later tick does the leaving.
    leaving_ = true;
    Tick();
  }

  void Say(const std::string& text) { ui_.SetCtrlVal(panel_, STATION_MESSAGE, text); }

  void Tick() {
    if (inTick_) return;  // a modal popup of a lane keeps the window's events flowing
    inTick_ = true;
    // The exchange clears the flag before the scan, so a change that comes during the scan is
    // followed at the next tick.
    if (devicesChanged_->exchange(false) && !leaving_) FollowDevices();
    Refresh();
    ShowStatus();
    // A signal: each lane decides as a single loader does, and the station leaves with its
    // last lane.
    std::deque<StopRequest> stops;
    {
      std::lock_guard<std::mutex> g(stopMu_);
      // Swapped out under the lock, so the lanes handle the requests without holding up whoever
      // adds the next one.
      stops.swap(stops_);
    }
    for (const StopRequest& r : stops) {
      for (auto& l : lanes_) l->lane->OnStopRequest(r);
      leaving_ = true;
    }
    if (leaving_) {
      std::string running;
      // Stays true when there are no lanes, so an empty station closes at once.
      bool over = true;
      for (auto& l : lanes_) {
        l->lane->Leave(/*dropUnbegun=*/true);
        const LaneLook look = l->lane->Look();
        // A lane that never started or has ended does not hold the window open. One that is
        // started but idle does, though only busy lanes are named in the message.
        if (!look.started || look.ended) continue;
        over = false;
        if (look.busy) running += (running.empty() ? "" : ", ") + LaneNamed(l->lane->number());
      }
      if (over) {
        inTick_ = false;
        ui_.QuitUserInterface();
        return;
      }
      if (!running.empty()) Say(std::string(T(Msg::StationLeaving)) + " " + running + ".");
    }
    // Reached while leaving too, so a lane still running can have its popups answered.
    ShowNextAsk();
    inTick_ = false;
  }

  void Refresh() {
    for (auto& lp : lanes_) {
      WindowLane& l = *lp;
      const int row = l.lane->number() - 1;
      auto cell = [&](int column, const std::string& text) { ui_.SetTableCell(panel_, STATION_LANES, row, column, text); };
      const LaneLook look = l.lane->Look();
      if (!look.started) {
        cell(COL_STATE, T(Msg::LaneNotStarted));
        continue;
      }
      const RunReport::Glance& g = look.run;
      // The ledger is read once per run, when the serial number is first known, not at every tick.
      // The summary is also noted in the lane's own text.
      if (g.serial && l.historyRun != g.runId) {
        l.historyRun = g.runId;
        l.history = ReadLaneHistory(ledgerPath_, *g.serial, l.historyRun, release_);
        std::string text = "\r\nSN " + std::to_string(*g.serial) + ": ";
        if (l.history.runs == 0) text += std::string(T(Msg::HistoryNone)) + "\r\n";
        else text += std::to_string(l.history.runs) + " " + T(Msg::HistoryEarlierRuns) + "\r\n";
        for (const std::string& line : l.history.last) text += "  " + line + "\r\n";
        if (!l.history.alreadySince.empty())
          text += std::string("  ") + T(Msg::HistoryHadRelease) + " " + l.history.alreadySince + "\r\n";
        l.lane->Note(text);
      }
      // False while a new run has no serial number yet, which keeps the previous run's history out
      // of the row.
      const bool sameRun = g.serial && l.historyRun == g.runId;
      cell(COL_SERIAL, g.serial ? std::to_string(*g.serial) : "");
      cell(COL_HARDWARE, g.hardware);
      cell(COL_BEFORE, sameRun && l.history.before ? Tags(l.history.before->arm, l.history.before->m16c)
                                                   : sameRun ? T(Msg::TagsUnknown) : "");
      // The tags after the run appear only once it is no longer active.
      cell(COL_AFTER, g.hasRun && !g.active ? Tags(g.arm, g.m16c) : "");
      std::string history;
      if (sameRun) {
        history = l.history.runs ? std::to_string(l.history.runs) + " " + T(Msg::HistoryEarlier) : T(Msg::HistoryFirstRun);
        if (!l.history.alreadySince.empty()) history += std::string(", ") + T(Msg::HistoryHadReleaseShort);
      }
      cell(COL_HISTORY, history);
      cell(COL_PHASE, g.hasRun ? PhaseText(g.step, setup_.language) : "");
      char pc[16];
      std::snprintf(pc, sizeof pc, "%.0f", std::clamp(look.percent, 0.0, 100.0));
      cell(COL_PROGRESS, pc);
      // A finished run is passed as 100 %, which leaves out the estimate.
      cell(COL_TIME, g.hasRun ? ElapsedAndEstimate(look.elapsed, g.active ? look.percent : 100.0) : "");
      cell(COL_STATE, T(LaneStateOf(look, asks_.Waiting(l.lane->number()) > 0, l.unplugged)));
    }
  }

  void ShowStatus() {
    if (shownLane_ < 1 || shownLane_ > static_cast<int>(lanes_.size())) return;
    const std::string text = lanes_[static_cast<size_t>(shownLane_ - 1)]->lane->StatusText();
    // If the text still begins with what is shown, only the rest is added: "ab" shown and "abcd"
    // now adds "cd". Otherwise the box is filled anew.
    if (text.size() >= shownText_.size() && text.compare(0, shownText_.size(), shownText_) == 0) {
      if (text.size() > shownText_.size()) ui_.SetCtrlVal(panel_, STATION_STATUS, text.substr(shownText_.size()));
    } else {
      ui_.ResetTextBox(panel_, STATION_STATUS, text);  // a new run began, or its head was trimmed
    }
    shownText_ = text;
  }

  // The oldest popup a lane waits on, once its lane is ready; one at a time.
  void ShowNextAsk() {
    // A popup whose lane left before its run began goes from the window too.
    if (shown_ && asks_.Over(*shown_)) {
      shown_.reset();
      ui_.RemovePopup();
    }
    if (shown_) return;
    // A panel closed by Finish, or taken down just above, is still loaded; its handle waits here
    // to be discarded.
    if (shownPanel_) {
      ui_.DiscardPanel(shownPanel_);  // not from inside its own callback
      shownPanel_ = 0;
    }
    std::shared_ptr<LaneAsk> a = asks_.Current();
    if (!a) return;
    const std::string label = ForWindow(lanes_[static_cast<size_t>(a->lane - 1)]->lane->Label());
    asks_.Show(*a);
    // Messages and questions are answered before this call returns. A panel popup is only
    // installed here, and its callbacks answer it later through Finish.
    if (a->kind == LaneAsk::Message) {
      ui_.MessagePopup(label + " | " + a->title, a->text);
      asks_.Answer(*a, 1);
      return;
    }
    if (a->kind == LaneAsk::Question) {
      asks_.Answer(*a, ui_.GenericMessagePopup(label + " | " + a->title, a->text, a->buttons));
      return;
    }
    const int h = ui_.LoadPanel(a->resource);
    // Answered with 0, the same as closing the popup, so the lane is not left waiting for a panel
    // that cannot be shown.
    if (h < 0) {
      asks_.Answer(*a, 0);
      return;
    }
    shown_ = a;
    shownPanel_ = h;
    ui_.SetPanelTitle(h, label);
    ui_.SetCtrlVal(h, POPUP_TEXT, a->text);
    if (a->option) ui_.SetCtrlVal(h, POPUP_OPTION, 1.0);
    if (!a->nextLabel.empty()) ui_.SetLabel(h, POPUP_NEXT, a->nextLabel);
    ui_.InstallCtrlCallback(h, POPUP_NEXT, [this](int, int, int event) {
      if (event == EVENT_COMMIT) Finish(1);
      return 0;
    });
    ui_.InstallPanelCallback(h, [this](int, int event) {
      if (event == EVENT_CLOSE) Finish(0);
      return 0;
    });
    ui_.InstallPopup(h);
  }

  void Finish(int answer) {
    if (!shown_) return;
    // `shown_` is emptied before the popup goes, so a second event finds nothing to answer. The
    // panel stays loaded, as this runs inside its callback.
    std::shared_ptr<LaneAsk> a = std::move(shown_);
    shown_.reset();
    ui_.RemovePopup();
    asks_.Answer(*a, answer);
  }

  PanelServices& ui_;
  const StationSetup& setup_;
  const std::set<std::string> release_;
  const std::string ledgerPath_;
  LaneAskQueue asks_;
  std::vector<std::unique_ptr<WindowLane>> lanes_;  // the window's thread only
  std::shared_ptr<std::atomic<bool>> devicesChanged_ = std::make_shared<std::atomic<bool>>(false);
  int panel_ = 0;
  std::shared_ptr<LaneAsk> shown_;
  // Can be set while `shown_` is empty: the popup is over and its panel awaits the next tick.
  int shownPanel_ = 0;
  // A lane number counted from 1; 0 means no lane's status is shown.
  int shownLane_ = 0;
  std::string shownText_;
  bool leaving_ = false, inTick_ = false;
  std::mutex stopMu_;
  std::deque<StopRequest> stops_;  // from the signal watcher, for the next tick
};

}  // namespace

std::string ElapsedAndEstimate(const std::string& elapsed, double percent) {
  int m = 0, s = 0;
  if (std::sscanf(elapsed.c_str(), "%d:%d", &m, &s) != 2) return elapsed;
  if (percent < 2.0 || percent >= 100.0) return elapsed;  // too early to say, or over
  // Scales the time so far to 100 % and rounds to a second: "03:12" at 40 % is 192 s, so 480 s in
  // all and "03:12 / ~08:00". Minutes run on past 59.
  const int total = static_cast<int>((m * 60 + s) * 100.0 / percent + 0.5);
  char out[48];
  std::snprintf(out, sizeof out, "%s / ~%02d:%02d", elapsed.c_str(), total / 60, total % 60);
  return out;
}

int RunWindowStation(PanelServices& ui, const StationSetup& setup, const std::vector<LaneInstrument>& instruments) {
  // A copy, so the caller's setup keeps its own `window` value. The window holds only a reference,
  // hence the copy is declared before it.
  StationSetup windowSetup = setup;  // outlives the window and its lanes
  windowSetup.window = true;
  StationWindow w(ui, windowSetup);
  return w.Run(instruments);
}

}  // namespace velmar
