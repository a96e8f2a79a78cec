// The station: several instruments updated at once from one terminal or window. A lane per
// socket (station/lane.h), each with a loader of its own (line, worker, log, report,
// staging) that makes a session for every run; the technician's lines are routed to the
// lanes, answers to the oldest popup first.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/loader.h"

namespace velmar {

struct LaneInstrument {
  std::string node;
  std::string busPath;                  // the USB socket; empty when unknown
  std::function<void(Keys)> pressKeys;  // the virtual instrument's keys; empty for a real one
};

struct StationSetup {
  Clock& clock;
  ProgramRunner& runner;
  std::istream& in;
  std::ostream& out;
  std::string programDir, programFile;  // programDir: the release folder (Services)
  std::string workDir;  // logs, reports and the ledger go here
  bool demoFirmwareAllowed = false;
  // The instruments plugged in now, for a re-scan; none when empty.
  std::function<std::vector<LaneInstrument>()> scan;
  // Hands the station's handler of requests to end the program (signals) to whoever
  // receives them, and nullptr once the station no longer takes them. A request ends the
  // idle lanes at once and every running lane once its run has ended, then the station.
  std::function<void(std::function<void(const StopRequest&)>)> stopRequests;
  std::optional<Pacing> pacing;  // the command line's, for every lane
  std::optional<std::string> ledgerDb;  // --ledger-db, for every lane
  int language = 1;  // the station's own words: the ini's language, as its lanes'
  // Tells when an adapter was plugged in or pulled (with `scan`): a new one gets its lane at
  // once, a lane whose adapter is gone says so. None: only a re-scan finds new ones.
  DeviceWatch* devices = nullptr;
  // The terminal station for programs: every line JSON, each lane's with its number, and a
  // question answered by its id (docs/json.md).
  bool json = false;
  // The window station: a lane's update is run again with its button, not `upgrade N`.
  bool window = false;
  // The program's own files and where the release was looked for, as Services has them.
  std::string dataDir{};
  bool releaseApart = false;
  std::string releaseSettings{};
};

// The instruments of `found` whose port no lane has yet, in order.
std::vector<LaneInstrument> NewInstruments(const std::vector<LaneInstrument>& found, const std::vector<std::string>& known);

// Runs until the input ends, "exit" is typed or the program is asked to end, and every lane
// has ended; a lane whose run is over makes a new run at its next "upgrade N". Returns 1
// when a run of any lane failed, else 2 when one was cancelled, else 0 (lanes that ran
// nothing count for nothing).
int RunTerminalStation(const StationSetup& setup, const std::vector<LaneInstrument>& instruments);

// The station's status from its lanes' (each 0, 1 or 2 as the single program's).
int StationStatus(const std::vector<int>& lanes);

// How the technician's line is meant: for every lane, for one, or an answer for the
// oldest popup.
struct StationLine {
  enum Kind { Command, Answer, Unknown } kind = Unknown;
  int lane = 0;       // 0: every lane (commands) or the oldest popup (answers)
  std::string text;   // what the lane gets
};
StationLine ParseStationLine(const std::string& line, int lanes);

// "lane 2 · SN 24117 · /dev/ttyUSB1 · USB 1-1.2": what names a lane in its popups (UTF-8).
std::string LaneLabel(int lane, std::optional<int> serial, const std::string& node, const std::string& busPath,
                      int language = 1);

}  // namespace velmar
