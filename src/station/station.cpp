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
#include <utility>

#include <nlohmann/json.hpp>

#include "records/ledger.h"
#include "front/terminal/panel_json.h"
#include "front/terminal/panel_terminal.h"
#include "station/lane.h"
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

// An ask as the terminal shows it.
PopupShown ShownOf(const LaneAsk& a) {
  PopupShown s;
  s.title = a.title, s.text = a.text;
  switch (a.kind) {
    case LaneAsk::Message:
      s.answers = {{1, "OK"}};
      s.enter = 1;
      break;
    case LaneAsk::Question: {
      s.kind = PopupShown::Question;
      const std::string* labels[] = {&a.buttons.b1, &a.buttons.b2, &a.buttons.b3};
      for (int i = 0; i < 3; ++i)
        if (!labels[i]->empty()) s.answers.push_back({i + 1, *labels[i]});
      s.enter = a.buttons.enter;
      s.escape = true;
      break;
    }
    case LaneAsk::Restart:
    case LaneAsk::Instruction:
      s.kind = PopupShown::Next;
      s.answers = {{1, a.nextLabel.empty() ? "Next..." : a.nextLabel}};
      s.enter = 1;
      s.escape = a.kind == LaneAsk::Instruction;
      s.keys = a.keys;
      break;
  }
  return s;
}

// A lane in the terminal: what its runs tell, on lines behind its number; for programs,
// JSON lines that carry it.
class TerminalFace final : public LaneFace {
 public:
  TerminalFace(int lane, std::ostream& out, std::mutex& outMu, bool json, std::function<void(int, const std::string&)> history,
               std::function<void()> asked)
      : lines_(out, outMu, json ? "" : "[" + std::to_string(lane) + "] ", json), json_(json), text_(stream_),
        jsonLines_(stream_, lane), history_(std::move(history)), asked_(std::move(asked)) {}

  void Status(const std::string& cp1252) override { json_ ? jsonLines_.Status(cp1252) : text_.Print(cp1252); }
  void Light(const char* name, bool on) override {
    json_ ? jsonLines_.Light(name, on) : text_.Tag("light", std::string(name) + (on ? " on" : " off"));
  }
  void Port(const std::string& port) override { json_ ? jsonLines_.Port(port) : text_.Tag("port", port); }
  void Message(const std::string& cp1252) override { json_ ? jsonLines_.Message(cp1252) : text_.Tag("message", cp1252); }
  void Progress(int percent, const std::string& elapsed) override {
    if (json_) return jsonLines_.Progress(percent, elapsed);
    const std::string label = std::to_string(percent) + " %";
    {
      std::lock_guard<std::mutex> g(mu_);
      if (label == progressSaid_) return;
      progressSaid_ = label;
    }
    text_.Tag("progress", elapsed.empty() ? label : label + "  (" + elapsed + ")");
  }
  void Look(const RunLook& look) override {
    if (json_) jsonLines_.Follow(look);
  }
  // The terminal's lines say neither: the station's list says how each lane ended.
  void Phase(const RunLook& run) override {
    if (json_) jsonLines_.Phase(run);
  }
  void Ended(const RunLook& run) override {
    if (!json_) return;
    jsonLines_.Follow(run);
    jsonLines_.Outcome(run);
  }
  void Ask(const LaneAsk& ask, const std::string& label) override {
    if (json_)
      jsonLines_.Ask(ask.id, label, ShownOf(ask));
    else
      text_.Popup(label, ShownOf(ask));
    asked_();
  }
  void Instrument(int serial, const std::string& runId) override { history_(serial, runId); }

 private:
  PrefixedLines lines_;
  std::ostream stream_{&lines_};
  const bool json_;
  TerminalWriter text_;
  JsonWriter jsonLines_;
  std::function<void(int, const std::string&)> history_;
  std::function<void()> asked_;
  std::mutex mu_;
  std::string progressSaid_;
};

// A lane of the terminal station: its face and the lane that runs on it.
struct TerminalLane {
  std::unique_ptr<TerminalFace> face;
  std::unique_ptr<Lane> lane;  // made after its face, so gone before it
  std::deque<std::string> answers;  // typed for this lane ahead of its popups
  bool unplugged = false;  // its adapter was missing at the last look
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
  auto wake = [inbox] {
    std::lock_guard<std::mutex> g(inbox->mu);
    inbox->cv.notify_all();
  };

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
  auto tagOf = [](int number) { return "[" + std::to_string(number) + "] "; };
  const std::string commands = T(Msg::StationCommands);
  const std::set<std::string> release = ReleaseDigests(setup.programDir);
  const std::string ledgerPath = JoinPath(setup.workDir, kLedgerFile);

  // What the ledger knows of an instrument once it said its serial number: information,
  // not a question. Said on the lane's own thread.
  auto history = [&say, &release, ledgerPath, T, tagOf](int number, int serial, const std::string& runId) {
    LaneHistory h = ReadLaneHistory(ledgerPath, serial, runId, release);
    const std::string tag = tagOf(number);
    std::string out = tag + "SN " + std::to_string(serial) + ": ";
    if (h.runs == 0) {
      say(out + T(Msg::HistoryNone) + "\n");
      return;
    }
    out += std::to_string(h.runs) + " " + T(Msg::HistoryEarlierRuns) + "\n";
    for (const std::string& line : h.last) out += tag + "  " + line + "\n";
    if (!h.alreadySince.empty()) out += tag + "  " + T(Msg::HistoryHadRelease) + " " + h.alreadySince + "\n";
    say(out);
  };

  LaneAskQueue asks(/*oneAtATime=*/false);  // every lane's popup is printed as it comes
  std::vector<std::unique_ptr<TerminalLane>> lanes;  // the router's thread only
  // Lane `number` on `inst`, started at once; it waits for its commands. One that cannot
  // start says why.
  auto makeLane = [&](int number, const LaneInstrument& inst) {
    auto l = std::make_unique<TerminalLane>();
    l->face = std::make_unique<TerminalFace>(
        number, setup.out, outMu, setup.json,
        [&history, number](int serial, const std::string& runId) { history(number, serial, runId); }, wake);
    l->lane = std::make_unique<Lane>(number, inst, setup, asks, l->face.get());
    if (!l->lane->Start()) say(tagOf(number) + T(Msg::StationCannotStart) + " " + l->lane->Look().refused + "\n");
    return l;
  };
  auto addLane = [&](const LaneInstrument& inst) { lanes.push_back(makeLane(static_cast<int>(lanes.size()) + 1, inst)); };
  // What a lane's latest run ended with.
  auto word = [&T](Lane& l) {
    if (!l.Look().started) return T(Msg::LaneNotStarted);
    const std::vector<int> runs = l.Statuses();
    // A lane nobody told to run did nothing: "done" would claim its instrument was updated.
    if (runs.empty()) return T(Msg::LaneNotRun);
    return T(runs.back() == 2 ? Msg::LaneCancelled : runs.back() != 0 ? Msg::LaneFailed : Msg::LaneDone);
  };
  auto over = [](Lane& l) {
    const LaneLook look = l.Look();
    return !look.started || look.ended;
  };
  // A run on lane `i`. A lane whose run is over serves the next instrument in its socket, as
  // a new run of the program would; one that could not start tries again.
  auto run = [&](size_t i, bool cleanUp) {
    TerminalLane& slot = *lanes[i];
    if (!slot.lane->Look().started) {
      const LaneInstrument inst = slot.lane->instrument();
      slot.lane.reset();
      lanes[i] = makeLane(static_cast<int>(i) + 1, inst);
    }
    Lane& l = *lanes[i]->lane;
    const LaneLook look = l.Look();
    // Refused aloud: a technician typing `upgrade N` on a running lane learns why nothing happens.
    if (look.started && look.busy && !look.ended) say(tagOf(l.number()) + T(Msg::UpdateRunning) + "\n");
    if (!look.started || look.busy || look.ended) return;
    if (!l.Statuses().empty()) say(tagOf(l.number()) + word(l) + "; " + T(Msg::StationNextRun) + "\n");
    l.Run(cleanUp);
  };

  bool exitTyped = false, stopRequested = false, asksClosed = false;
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
  // back) says so; how many lanes were added.
  auto followDevices = [&]() -> size_t {
    const std::vector<LaneInstrument> found = setup.scan();
    std::vector<std::string> known;
    for (auto& l : lanes) {
      const std::string& node = l->lane->instrument().node;
      known.push_back(node);
      const bool present = std::any_of(found.begin(), found.end(), [&](const LaneInstrument& i) { return i.node == node; });
      if (present == !l->unplugged) continue;
      l->unplugged = !present;
      say(tagOf(l->lane->number()) + T(present ? Msg::StationAdapterBack : Msg::StationAdapterPulled) + "\n");
    }
    const std::vector<LaneInstrument> added = NewInstruments(found, known);
    for (const LaneInstrument& inst : added) {
      say(T(Msg::StationNewLane) + " " +
          LaneLabel(static_cast<int>(lanes.size()) + 1, std::nullopt, inst.node, inst.busPath, setup.language) + "\n");
      addLane(inst);
    }
    return added.size();
  };

  auto refuse = [&](const std::string& raw, const std::string& why) {
    nlohmann::json error = {{"event", "error"}, {"line", raw}, {"error", why}};
    std::lock_guard<std::mutex> g(outMu);
    setup.out << error.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n' << std::flush;
  };
  // A typed line for `ask`: its answer, or, when it answers nothing, the question again; for
  // programs, only an answer the ask lists, else refused, the ask waiting on under its id (a
  // program that answers as before must not be asked again and again).
  auto give = [&](LaneAsk& ask, const std::string& typed, const std::string& raw) {
    const bool listed = !setup.json || PopupTakes(ShownOf(ask), typed);
    const int answer = listed ? TypedAnswer(ask, typed) : -1;
    if (answer >= 0) {
      asks.Answer(ask, answer);
    } else if (setup.json) {
      refuse(raw, WhyNotTaken(ask.id, ShownOf(ask), typed));
    } else if (ask.kind == LaneAsk::Question) {
      TerminalLane& l = *lanes[static_cast<size_t>(ask.lane - 1)];
      l.face->Ask(ask, l.lane->Label());
    }
  };
  std::deque<std::string> answers;  // typed ahead of the popups they are for
  // Answers to the popups shown: a lane's own first, then to the one that has waited
  // longest, one each.
  auto deliverAnswers = [&] {
    for (auto& l : lanes)
      while (!l->answers.empty()) {
        std::shared_ptr<LaneAsk> a = asks.Oldest(l->lane->number());
        if (!a) break;
        give(*a, l->answers.front(), l->answers.front());
        l->answers.pop_front();
      }
    while (!answers.empty()) {
      std::shared_ptr<LaneAsk> a = asks.Oldest();
      if (!a) break;
      give(*a, answers.front(), answers.front());
      answers.pop_front();
    }
  };
  auto answersLeft = [&] {
    return !answers.empty() || std::any_of(lanes.begin(), lanes.end(), [](const auto& l) { return !l->answers.empty(); });
  };
  // A line of the technician's (or of a program), on the router's thread.
  auto handle = [&](std::string raw) {
    if (setup.json) {
      // An answer by id goes to the question that asked it; a command comes as its words.
      const JsonLine j = ParseJsonLine(raw);
      if (j.kind != JsonLine::Command) {
        // Empty lines read before it answer first: the question one of them answered no
        // longer waits for this id.
        if (j.kind == JsonLine::Answer) deliverAnswers();
        std::shared_ptr<LaneAsk> asked = j.kind == JsonLine::Answer ? asks.Shown(j.id) : nullptr;
        if (asked)
          give(*asked, j.text, raw);
        else
          refuse(raw, j.kind == JsonLine::Refused ? j.why : "not the id of a question that waits");
        return;
      }
      raw = j.text;
    }
    const StationLine line = ParseStationLine(raw, static_cast<int>(lanes.size()));
    const bool runs = line.text == "upgrade" || line.text == "cleanup";
    if (line.kind == StationLine::Answer) {
      (line.lane == 0 ? answers : lanes[static_cast<size_t>(line.lane - 1)]->answers).push_back(line.text);
    } else if (line.kind == StationLine::Unknown || (line.lane != 0 && !runs && line.text != "exit")) {
      say(T(Msg::StationUnknownCommand) + " '" + raw + "'\n" + commands);
    } else if (line.text == "rescan") {
      if (!setup.scan || followDevices() == 0) say(T(Msg::StationNothingNew) + "\n");
    } else if (line.text == "lanes" || line.text == "help") {
      for (auto& l : lanes) {
        Lane& lane = *l->lane;
        const LaneLook look = lane.Look();
        const std::string state = look.started ? T(LaneStateOf(look, asks.Waiting(lane.number()) > 0, l->unplugged))
                                               : T(Msg::LaneNotStarted) + ": " + look.refused;
        say("  " + lane.Label() + "  (" + state + ")\n");
      }
      if (line.text == "help") say(commands);
    } else if (line.text == "exit") {
      if (line.lane == 0) exitTyped = true;
      for (auto& l : lanes)
        if (line.lane == 0 || l->lane->number() == line.lane) l->lane->Leave(/*dropUnbegun=*/true);
    } else if (!stopRequested) {
      // An answer typed before this line goes first: a command must not overtake it into a
      // lane's popup.
      deliverAnswers();
      for (size_t i = 0; i < lanes.size(); ++i)
        if (line.lane == 0 || static_cast<size_t>(line.lane - 1) == i) run(i, line.text == "cleanup");
    }
  };

  std::unique_lock<std::mutex> lk(inbox->mu);
  for (;;) {
    inbox->cv.wait_for(lk, std::chrono::milliseconds(100));
    std::deque<StopRequest> stops;
    std::deque<std::string> typed;
    stops.swap(inbox->stops);
    typed.swap(inbox->typed);
    const bool devicesChanged = std::exchange(inbox->devicesChanged, false);
    const bool inputEnded = inbox->inputEnded;
    lk.unlock();
    // A signal: every lane decides as a single loader does (idle ones end now, running ones
    // once their run has ended), and the station ends with its last lane.
    for (const StopRequest& r : stops) {
      for (auto& l : lanes) l->lane->OnStopRequest(r);
      stopRequested = true;
    }
    if (devicesChanged && !exitTyped && !stopRequested) followDevices();
    for (std::string& raw : typed) handle(raw);
    deliverAnswers();
    // The end of input ends the lanes as it ends the single program: once the answers typed
    // ahead are used up, every popup takes Escape and every lane ends after its run; before
    // that, a lane ends once it has no run to make.
    if (inputEnded) {
      const bool left = answersLeft();
      if (!left && !asksClosed) {
        asksClosed = true;
        asks.Close();
      }
      for (auto& l : lanes)
        if (!left || !l->lane->Look().busy) l->lane->Leave();
    }
    const bool allOver = std::all_of(lanes.begin(), lanes.end(), [&](const auto& l) { return over(*l->lane); });
    lk.lock();
    if ((inputEnded || exitTyped || stopRequested) && allOver) break;
  }
  lk.unlock();
  if (setup.stopRequests) setup.stopRequests(nullptr);
  asks.Close();

  std::vector<int> statuses;
  for (auto& l : lanes) {
    for (int s : l->lane->Finish()) statuses.push_back(s);
    say(tagOf(l->lane->number()) + word(*l->lane) + "\n");
  }
  lanes.clear();
  return StationStatus(statuses);
}

}  // namespace velmar
