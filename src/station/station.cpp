#include "station/station.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <streambuf>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/ledger.h"
#include "front/terminal/panel_json.h"
#include "front/terminal/panel_terminal.h"
#include "front/terminal/typed_lines.h"
#include "station/lanes.h"

namespace velmar {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A lane's output: whole lines, each behind the lane's number, so that lanes printing at
// once never mix within a line. A popup's prompt goes out without waiting for its line's end.
// A JSON lane's lines carry their lane themselves and are never cut.
class PrefixedLines : public std::streambuf {
 public:
  PrefixedLines(std::ostream& out, std::mutex& mu, std::string prefix, bool whole = false)
      : out_(out), mu_(mu), prefix_(std::move(prefix)), whole_(whole) {}

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return c;
    line_ += traits_type::to_char_type(c);
    if (c == '\n' || (!whole_ && line_.size() >= kLongest)) Emit();
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) overflow(traits_type::to_int_type(s[i]));
    return n;
  }
  int sync() override {
    if (line_.size() >= 2 && line_.compare(line_.size() - 2, 2, "> ") == 0) Emit();
    return 0;
  }

 private:
  static constexpr size_t kLongest = 200;
  void Emit() {
    if (line_.back() != '\n') line_ += '\n';
    std::lock_guard<std::mutex> g(mu_);
    out_ << prefix_ << line_ << std::flush;
    line_.clear();
  }
  std::ostream& out_;
  std::mutex& mu_;
  std::string prefix_, line_;
  bool whole_;
};

bool IsAnswer(const std::string& line) {
  if (line.empty() || line == "esc") return true;
  return line.find_first_not_of("0123456789") == std::string::npos;
}


struct Lane {
  Lane(int n, LaneInstrument i, std::ostream& out, std::mutex& outMu, bool json)
      : number(n), inst(std::move(i)), outBuf(out, outMu, json ? "" : "[" + std::to_string(n) + "] ", json) {}
  int number;
  LaneInstrument inst;
  TypedLines inBuf;
  std::istream in{&inBuf};
  PrefixedLines outBuf;
  std::ostream out{&outBuf};
  LaneParts parts;
  std::unique_ptr<TerminalPanels> panels;
  JsonPanels* json = nullptr;  // the same panels, when they speak JSON
  std::unique_ptr<Loader> loader;
  std::thread thread;
  std::atomic<bool> ended{false};
  int status = 0;
  bool commanded = false;  // the router's: it was told to run an update or a clean-up
  bool closed = false;     // the router's: its input has ended
  std::string refused;     // why the lane could not start; it has no loader then
  // When its popup began to wait for an answer (steady nanoseconds); 0 while none waits
  // or the station already gave it one.
  std::atomic<long long> popupSince{0};
  bool unplugged = false;  // the router's: its adapter was missing at the last look
};

}  // namespace

int StationStatus(const std::vector<int>& lanes) {
  if (std::count(lanes.begin(), lanes.end(), 1)) return 1;
  if (std::count(lanes.begin(), lanes.end(), 2)) return 2;
  for (int s : lanes)
    if (s != 0) return 1;
  return 0;
}

StationLine ParseStationLine(const std::string& raw, int lanes) {
  std::string line = raw;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  StationLine out;
  auto laneNumber = [&](const std::string& digits) {
    if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    int n = std::stoi(digits);
    return n >= 1 && n <= lanes ? n : 0;
  };
  size_t colon = line.find(':');
  if (colon != std::string::npos && colon > 0 && laneNumber(line.substr(0, colon))) {
    out.lane = laneNumber(line.substr(0, colon));
    std::string rest = line.substr(colon + 1);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    out.kind = IsAnswer(rest) ? StationLine::Answer : StationLine::Command;
    out.text = rest;
    return out;
  }
  if (IsAnswer(line)) {
    out.kind = StationLine::Answer;
    out.text = line;
    return out;
  }
  for (const char* verb : {"upgrade", "cleanup"}) {
    const std::string v = verb;
    if (line == v + " all") {
      out.kind = StationLine::Command;
      out.text = v;
      return out;
    }
    if (line.rfind(v + " ", 0) == 0 && laneNumber(line.substr(v.size() + 1))) {
      out.kind = StationLine::Command;
      out.lane = laneNumber(line.substr(v.size() + 1));
      out.text = v;
      return out;
    }
  }
  if (line == "exit" || line == "lanes" || line == "help" || line == "rescan") {
    out.kind = StationLine::Command;
    out.text = line;
  }
  return out;
}

std::vector<LaneInstrument> NewInstruments(const std::vector<LaneInstrument>& found, const std::vector<std::string>& known) {
  std::vector<LaneInstrument> out;
  std::set<std::string> seen(known.begin(), known.end());
  for (const LaneInstrument& i : found)
    if (seen.insert(i.node).second) out.push_back(i);
  return out;
}

std::string LaneLabel(int lane, std::optional<int> serial, const std::string& node, const std::string& busPath,
                      int language) {
  std::string label = Cp1252ToUtf8(Texte(Msg::Lane, language)) + " " + std::to_string(lane);
  if (serial) label += " · SN " + std::to_string(*serial);
  label += " · " + node;
  if (!busPath.empty()) label += " · USB " + busPath;
  return label;
}

int RunTerminalStation(const StationSetup& setup, const std::vector<LaneInstrument>& instruments) {
  std::mutex outMu;
  // What wakes the router: lines typed, popups shown, lanes ended. Shared with the thread
  // that reads the technician's lines, which may outlive the station on a live terminal.
  struct Inbox {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> typed;
    bool inputEnded = false;
    std::deque<StopRequest> stops;  // requests to end the program, for the router
    bool devicesChanged = false;    // an adapter was plugged in or pulled
  };
  auto inbox = std::make_shared<Inbox>();
  std::mutex& mu = inbox->mu;
  std::condition_variable& cv = inbox->cv;
  std::deque<std::string>& typed = inbox->typed;
  bool& inputEnded = inbox->inputEnded;

  auto say = [&](const std::string& text) {
    std::lock_guard<std::mutex> g(outMu);
    if (!setup.json) {
      setup.out << text << std::flush;
      return;
    }
    // One event a line; "[N] " names the lane the line is about.
    size_t from = 0;
    while (from < text.size()) {
      size_t end = text.find('\n', from);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(from, end - from);
      from = end + 1;
      nlohmann::json event = {{"event", "station"}};
      if (line.size() > 3 && line[0] == '[') {
        const size_t close = line.find("] ");
        if (close != std::string::npos && close > 1 &&
            line.find_first_not_of("0123456789", 1) == close) {
          event["lane"] = std::stoi(line.substr(1, close - 1));
          line.erase(0, close + 2);
        }
      }
      if (line.find_first_not_of(' ') == std::string::npos) continue;
      event["text"] = line.substr(line.find_first_not_of(' '));
      setup.out << event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    }
    setup.out << std::flush;
  };
  // The station's own words, in the terminal's UTF-8.
  auto T = [&setup](Msg m) { return Cp1252ToUtf8(Texte(m, setup.language)); };
  const std::string commands = T(Msg::StationCommands);
  const std::set<std::string> release = ReleaseDigests(setup.programDir);
  const std::string ledgerPath = JoinPath(setup.workDir, kLedgerFile);

  std::vector<std::unique_ptr<Lane>> lanes;
  std::atomic<long> askIds{0};  // JSON: the asks of every lane, numbered together
  // A lane gets its loader and starts at once; it waits for its commands like a loader of its own.
  auto startLane = [&](Lane& lane) {
    if (setup.json) {
      auto json = std::make_unique<JsonPanels>(setup.clock, lane.in, lane.out, lane.number, &askIds);
      lane.json = json.get();
      lane.panels = std::move(json);
    } else {
      lane.panels = std::make_unique<TerminalPanels>(setup.clock, lane.in, lane.out);
    }
    std::optional<Services> made = LaneServices(lane.number, lane.inst, *lane.panels, setup, lane.parts, &lane.refused);
    if (!made) {
      say("[" + std::to_string(lane.number) + "] " + T(Msg::StationCannotStart) + " " + lane.refused + "\n");
      lane.status = 1;
      lane.ended = true;
      return;
    }
    Services& s = *made;
    // What the ledger knows of this instrument: information, not a question.
    s.onInstrument = [&lane, &say, &release, ledgerPath, T] {
      auto serial = lane.loader->LastRun()->report.Serial();
      if (!serial) return;
      LaneHistory h = ReadLaneHistory(ledgerPath, *serial, lane.loader->LastRun()->report.RunId(), release);
      const std::string tag = "[" + std::to_string(lane.number) + "] ";
      std::string out = tag + "SN " + std::to_string(*serial) + ": ";
      if (h.runs == 0) {
        say(out + T(Msg::HistoryNone) + "\n");
        return;
      }
      out += std::to_string(h.runs) + " " + T(Msg::HistoryEarlierRuns) + "\n";
      for (const std::string& line : h.last) out += tag + "  " + line + "\n";
      if (!h.alreadySince.empty())
        out += tag + "  " + T(Msg::HistoryHadRelease) + " " + h.alreadySince + "\n";
      say(out);
    };
    lane.loader = std::make_unique<Loader>(s);
    lane.loader->pressKeys = lane.inst.pressKeys;
    if (lane.json) {
      // Called on the lane's own threads only, which end before its loader goes.
      lane.json->look = [&lane] {
        const RunReport::Glance g = lane.loader->LastRun()->report.Look();
        return RunLook{g.runId, g.run, g.step, g.result, g.outcome, g.serial, g.hardware, g.arm, g.m16c,
                       g.hasRun, g.active, g.exitStatus};
      };
    }
    lane.panels->popupLabel = [&lane, language = setup.language] {
      return LaneLabel(lane.number, lane.loader->LastRun()->report.Serial(), lane.inst.node, lane.inst.busPath, language);
    };
    lane.panels->onPopup = [&lane, &mu, &cv] {
      std::lock_guard<std::mutex> g(mu);
      // A program may have answered by id already (the router takes it under this lock).
      if (lane.json && lane.json->LastAsk() == 0) return;
      lane.popupSince = SteadyClock::now().time_since_epoch().count();
      cv.notify_all();
    };
    lane.thread = std::thread([&lane, &mu, &cv] {
      int r = LoaderMain(*lane.loader);
      lane.status = r != 0 ? 1 : lane.loader->LastRun()->report.ExitStatus();
      std::lock_guard<std::mutex> g(mu);
      lane.ended = true;
      cv.notify_all();
    });
  };
  auto addLane = [&](const LaneInstrument& inst) {
    lanes.push_back(std::make_unique<Lane>(static_cast<int>(lanes.size()) + 1, inst, setup.out, outMu, setup.json));
    startLane(*lanes.back());
  };
  // A lane's run is over, whatever its ending, and nothing of it waits for an answer.
  auto runOver = [](Lane& l) {
    return l.ended.load() || (l.loader->LastRun()->report.HasRun() && !l.loader->LastRun()->report.Active() && !l.loader->workerRunning &&
                       l.loader->st.shared.ending != RunEnding::Completed && l.popupSince == 0);
  };
  auto word = [&T](const Lane& l) {
    // A lane nobody told to run did nothing: "done" would claim its instrument was updated.
    if (!l.loader) return T(Msg::LaneNotStarted);
    return T(l.status == 2 ? Msg::LaneCancelled : l.status != 0 ? Msg::LaneFailed
             : l.loader->LastRun()->report.HasRun() ? Msg::LaneDone : Msg::LaneNotRun);
  };
  // The statuses of the runs lanes made before their latest: each counts for the station's.
  std::vector<int> earlier;
  // A new loader for lane `i`, for the instrument now in its socket: after a completion its
  // loader has ended; after a failure its panel waits, dimmed, for the program to be run
  // again, which this stands for. Called with the router's lock released.
  auto nextInstrument = [&](size_t i) {
    Lane& old = *lanes[i];
    if (!old.ended) old.inBuf.Type("exit");
    if (old.thread.joinable()) old.thread.join();
    // A lane that could not start ran nothing; trying again is not a run of its own.
    if (old.loader) {
      earlier.push_back(old.status);
      say("[" + std::to_string(old.number) + "] " + word(old) + "; " + T(Msg::StationNextRun) + "\n");
    }
    old.inBuf.Close();
    old.loader.reset();
    old.panels.reset();
    auto fresh = std::make_unique<Lane>(old.number, old.inst, setup.out, outMu, setup.json);
    lanes[i] = std::move(fresh);  // the old lane goes: its thread has ended
    startLane(*lanes[i]);
  };
  bool exitTyped = false, stopRequested = false;
  say(T(Msg::StationTitle) + ": " + std::to_string(instruments.size()) + " " + T(Msg::Lanes) + "\n");
  for (size_t i = 0; i < instruments.size(); ++i)
    say("  " + LaneLabel(static_cast<int>(i) + 1, std::nullopt, instruments[i].node, instruments[i].busPath, setup.language) +
        "\n");
  say(commands);
  for (const LaneInstrument& inst : instruments) addLane(inst);

  // The technician's lines, read on a thread of their own: the router must also wake for
  // popups and lanes that end.
  std::thread reader([inbox, &in = setup.in] {
    std::string line;
    while (std::getline(in, line)) {
      std::lock_guard<std::mutex> g(inbox->mu);
      inbox->typed.push_back(line);
      inbox->cv.notify_all();
    }
    std::lock_guard<std::mutex> g(inbox->mu);
    inbox->inputEnded = true;
    inbox->cv.notify_all();
  });
  reader.detach();  // a terminal that stays open cannot be woken; the process is ending then
  if (setup.stopRequests) {
    setup.stopRequests([inbox](const StopRequest& r) {
      std::lock_guard<std::mutex> g(inbox->mu);
      inbox->stops.push_back(r);
      inbox->cv.notify_all();
    });
  }

  if (setup.devices && setup.scan) {
    setup.devices->Start([inbox] {
      std::lock_guard<std::mutex> g(inbox->mu);
      inbox->devicesChanged = true;
      inbox->cv.notify_all();
    });
  }
  // The adapters plugged in now: a new one gets a lane, a lane whose adapter is gone (or
  // back) says so; how many lanes were added. Called with the router's lock released.
  auto followDevices = [&]() -> size_t {
    const std::vector<LaneInstrument> found = setup.scan();
    std::vector<std::string> known;
    for (auto& l : lanes) {
      known.push_back(l->inst.node);
      const bool present = std::any_of(found.begin(), found.end(), [&](const LaneInstrument& i) { return i.node == l->inst.node; });
      if (present == !l->unplugged) continue;
      l->unplugged = !present;
      say("[" + std::to_string(l->number) + "] " + T(present ? Msg::StationAdapterBack : Msg::StationAdapterPulled) + "\n");
    }
    const std::vector<LaneInstrument> added = NewInstruments(found, known);
    for (const LaneInstrument& inst : added) {
      say(T(Msg::StationNewLane) + " " +
          LaneLabel(static_cast<int>(lanes.size()) + 1, std::nullopt, inst.node, inst.busPath, setup.language) + "\n");
      addLane(inst);
    }
    return added.size();
  };

  std::deque<std::string> answers;  // typed ahead of the popups they are for
  // Answers to the popup that has waited longest, one each.
  auto deliverAnswers = [&] {
    while (!answers.empty()) {
      Lane* oldest = nullptr;
      for (auto& l : lanes)
        if (!l->ended && l->popupSince != 0 && (!oldest || l->popupSince < oldest->popupSince)) oldest = l.get();
      if (!oldest) break;
      oldest->popupSince = 0;
      oldest->inBuf.Type(answers.front());
      answers.pop_front();
    }
  };
  std::unique_lock<std::mutex> lk(mu);
  for (;;) {
    cv.wait_for(lk, std::chrono::milliseconds(100));
    // A signal: every lane decides as a single loader does (idle ones end now, running ones
    // once their run has ended), and the station ends with its last lane.
    while (!inbox->stops.empty()) {
      StopRequest r = inbox->stops.front();
      inbox->stops.pop_front();
      lk.unlock();
      for (auto& l : lanes)
        if (!l->ended) l->loader->OnStopRequest(r);
      lk.lock();
      stopRequested = true;
    }
    if (inbox->devicesChanged && !exitTyped && !stopRequested) {
      inbox->devicesChanged = false;
      lk.unlock();
      followDevices();
      lk.lock();
    }
    while (!typed.empty()) {
      std::string raw = typed.front();
      typed.pop_front();
      if (setup.json) {
        // An answer by id goes to the lane that asked, as the line a person would type there;
        // a command comes as its words.
        const JsonLine j = ParseJsonLine(raw);
        if (j.kind != JsonLine::Command) {
          Lane* asked = nullptr;
          if (j.kind == JsonLine::Answer)
            for (auto& l : lanes)
              if (!l->ended && l->json && l->json->Take(j.id)) asked = l.get();
          if (asked) {
            asked->popupSince = 0;
            asked->inBuf.Type(j.text);
          } else {
            nlohmann::json error = {{"event", "error"}, {"line", raw},
                                    {"error", j.kind == JsonLine::Refused ? j.why : "not the id of a question that waits"}};
            lk.unlock();
            {
              std::lock_guard<std::mutex> g(outMu);
              setup.out << error.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n' << std::flush;
            }
            lk.lock();
          }
          continue;
        }
        raw = j.text;
      }
      StationLine line = ParseStationLine(raw, static_cast<int>(lanes.size()));
      if (line.kind == StationLine::Unknown) {
        lk.unlock();
        say(T(Msg::StationUnknownCommand) + " '" + raw + "'\n" + commands);
        lk.lock();
      } else if (line.kind == StationLine::Answer && line.lane == 0) {
        answers.push_back(line.text);
      } else if (line.text == "rescan") {
        lk.unlock();
        if (!setup.scan || followDevices() == 0) say(T(Msg::StationNothingNew) + "\n");
        lk.lock();
      } else if (line.text == "lanes" || line.text == "help") {
        lk.unlock();
        for (auto& l : lanes)
          say("  " +
              LaneLabel(l->number, l->loader ? l->loader->LastRun()->report.Serial() : std::nullopt, l->inst.node, l->inst.busPath,
                        setup.language) +
              (!l->loader  ? "  (" + T(Msg::LaneNotStarted) + ": " + l->refused + ")"
               : l->ended  ? "  (" + T(Msg::LaneEnded) + ")"
               : l->unplugged ? "  (" + T(Msg::LaneUnplugged) + ")"
                           : "") +
              "\n");
        if (line.text == "help") say(commands);
        lk.lock();
      } else {
        // An answer typed before this line goes first: a command must not overtake it into
        // a lane's popup.
        if (line.kind == StationLine::Command) deliverAnswers();
        const bool run = line.kind == StationLine::Command && (line.text == "upgrade" || line.text == "cleanup");
        if (line.lane == 0 && line.text == "exit") exitTyped = true;
        for (size_t i = 0; i < lanes.size(); ++i) {
          if (line.lane != 0 && static_cast<size_t>(line.lane - 1) != i) continue;
          // A lane whose run is over serves the next instrument: a new run, as a new program.
          // One that could not start tries again.
          if (run && !stopRequested && (!lanes[i]->loader || (lanes[i]->commanded && runOver(*lanes[i])))) {
            lk.unlock();
            nextInstrument(i);
            lk.lock();
          }
          Lane& l = *lanes[i];
          if (!l.loader) continue;
          if (line.kind == StationLine::Answer) l.popupSince = 0;
          l.commanded = l.commanded || run;
          l.inBuf.Type(line.text);
        }
      }
    }
    deliverAnswers();
    // Lanes that ended after their run may serve another instrument: the station ends with
    // its input, an "exit" or a request to end the program.
    if ((inputEnded || exitTyped || stopRequested) &&
        std::all_of(lanes.begin(), lanes.end(), [](const auto& l) { return l->ended.load(); }))
      break;
    // The end of input ends the lanes as it ends the single program: once the answers typed
    // ahead are used up, every lane's input ends (a popup then takes Escape); before that,
    // a lane's input ends once the run it was told to make has ended and nothing of it
    // waits for an answer. Answers left over then have nowhere to go.
    if (inputEnded) {
      for (auto& l : lanes) {
        if (l->closed) continue;
        if (answers.empty() || !l->commanded || runOver(*l)) {
          l->closed = true;
          l->inBuf.Close();
        }
      }
    }
  }
  lk.unlock();
  if (setup.stopRequests) setup.stopRequests(nullptr);

  std::vector<int> statuses = earlier;
  for (auto& l : lanes) {
    if (l->thread.joinable()) l->thread.join();
    statuses.push_back(l->status);
    say("[" + std::to_string(l->number) + "] " + word(*l) + "\n");
  }
  for (auto& l : lanes) {
    l->inBuf.Close();  // its front end's reader ends before the lane goes
    l->loader.reset();
    l->panels.reset();
  }
  return StationStatus(statuses);
}

}  // namespace velmar
