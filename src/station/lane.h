// A station's lane: one socket, one instrument after another. The lane owns its loader (line,
// log, report, staging) and makes a session for every run it is told to make; it shows
// what a run tells through its face and asks through the station's queue. The terminal and
// the window both run their lanes on it.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/loader.h"
#include "records/report.h"
#include "front/terminal/panel_json.h"
#include "station/lane_asks.h"
#include "station/lanes.h"
#include "station/station.h"

namespace velmar {

// What a lane's front end shows as its runs tell it (the progress at every tick); called on
// the lane's threads.
class LaneFace : public RunFace {
 public:
  virtual void Look(const RunLook& look) = 0;  // what the instrument said of itself may have changed
  // The ask is its turn to be shown (a terminal shows every ask as it comes); `label` is the
  // lane as its popups name it (UTF-8).
  virtual void Ask(const LaneAsk& ask, const std::string& label) = 0;
  // The instrument said its serial number in the run `runId`.
  virtual void Instrument(int serial, const std::string& runId) = 0;
};

// What the overview shows of a lane.
struct LaneLook {
  bool started = false;  // its loader is made (false: `refused` says why)
  bool ready = false;    // its start-up is over: it takes runs
  bool busy = false;     // a run is asked for or under way
  bool ended = false;    // it has left
  double percent = 0;
  std::string elapsed;   // "mm:ss" of the latest run; empty before one ran
  RunReport::Glance run;
  std::string refused;
};

// The lane's state as the overview and the terminal's list name it.
Msg LaneStateOf(const LaneLook& look, bool waiting, bool unplugged);

class Lane {
 public:
  // `face` may be null (the window reads Look and StatusText); it and `asks` outlive the lane.
  Lane(int number, LaneInstrument inst, const StationSetup& setup, LaneAskQueue& asks, LaneFace* face);
  ~Lane();
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  // Makes the lane's loader and starts it: false, with Look().refused saying why, when its
  // staging folder cannot be made.
  bool Start();
  // A run, update or clean-up, for the instrument now in the socket; false when the lane
  // cannot take one now (a run under way, not started, ended).
  bool Run(bool cleanUp);
  // Ends the lane once the run under way (if any) has ended. `dropUnbegun`: a run asked for
  // and not yet begun (its instruction still up) is not made, as Exit or a signal leaves the
  // single program; without it such a run still asks the technician.
  void Leave(bool dropUnbegun = false);
  // A request to end the program: the loader says it as a single one does; the lane leaves
  // once its run has ended, and makes none that has not begun.
  void OnStopRequest(const StopRequest& request);
  // Appended to the lane's status text (what the ledger knows of the instrument).
  void Note(const std::string& cp1252);

  int number() const { return number_; }
  const LaneInstrument& instrument() const { return inst_; }
  LaneLook Look();
  // What its latest run said (its newest 256 KiB), Windows-1252.
  std::string StatusText();
  // The exit status of every run it made (0, 1, 2), and a 1 for a start that failed.
  std::vector<int> Statuses();
  // Leaves, waits until the lane has ended (the station's queue must be closed or answered)
  // and gives its statuses.
  std::vector<int> Finish();
  // "lane 2 · SN 24117 · /dev/ttyUSB1": as its popups name it, with its latest run's serial.
  std::string Label();
  std::optional<int> Serial();

 private:
  class Screen;
  void Main();
  void RunOne(bool cleanUp);
  int Ask(LaneAsk a);
  bool Dropped();
  void Tick();
  void Said(const std::string& cp1252);
  void Message(const std::string& cp1252);
  void Progress(double percent);

  const int number_;
  const LaneInstrument inst_;
  const StationSetup& setup_;
  LaneAskQueue& asks_;
  LaneFace* face_;
  LaneParts parts_;
  std::unique_ptr<PanelServices> noPanels_;  // the loader's: a lane loads none
  std::unique_ptr<Screen> screen_;
  std::unique_ptr<Loader> loader_;
  std::thread thread_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<bool> commands_;  // cleanUp, one a run
  LaneLook look_;
  std::string status_;
  std::vector<int> statuses_;
  bool leave_ = false;
  bool dropUnbegun_ = false;  // a run not begun when the lane was told to leave is not made
  bool runEnded_ = false;  // the run's end was told (the clock stops)
  std::string messageSaid_;
};

}  // namespace velmar
