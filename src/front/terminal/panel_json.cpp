/*
 * Turns what a run shows into JSON lines on the output, and typed lines back into the terminal's
 * commands and answers. JsonPanels keeps the popup queue and reader thread of TerminalPanels and
 * overrides its hooks; what they report goes to one JsonWriter, whose methods build an object and
 * end in Emit. In the other direction the reader calls Read, which sorts a line through
 * ParseJsonLine; the base class then queues the answer or runs the command. The writer's mutex
 * guards both the stream and the texts last said, which repeats are compared with.
 */
#include "front/terminal/panel_json.h"

#include <nlohmann/json.hpp>

#include <ostream>

#include "catalogue/catalogue.h"
#include "catalogue/controls.h"

namespace velmar {
namespace {

using nlohmann::json;

std::string Utf8(const std::string& cp1252) { return Cp1252ToUtf8(cp1252); }

}  // namespace

// One line each; a byte that is no UTF-8 (a file name) becomes U+FFFD instead of ending the
// program.
void JsonWriter::Emit(const json& line) {
  // Lane 0 stands for no lane, and the key is then left out.
  json withLane = line;
  if (lane_) withLane["lane"] = lane_;
  const std::string text = withLane.dump(-1, ' ', false, json::error_handler_t::replace);
  // Text, line feed and flush go out under one lock, so lines from several threads cannot mix, and
  // a program at the other end of a pipe gets a question before it has to answer it.
  std::lock_guard<std::mutex> g(mu_);
  out_ << text << '\n' << std::flush;
}

void JsonWriter::Follow(const RunLook& l) {
  if (!l.hasRun) return;
  json identity = {{"event", "identity"}, {"run_id", l.runId}, {"serial_number", l.serial ? json(*l.serial) : json(nullptr)},
                   {"hardware_version", l.hardware}, {"arm_firmware", l.arm}, {"m16c_firmware", l.m16c}};
  const std::string said = identity.dump(-1, ' ', false, json::error_handler_t::replace);
  {
    // The lock ends before Emit, which takes the same non-recursive mutex; holding it across the
    // call would deadlock.
    std::lock_guard<std::mutex> g(mu_);
    if (said == identitySaid_) return;
    identitySaid_ = said;
  }
  Emit(identity);
}

// A start that ran nothing (a missing file) has its record, and no run to speak of.
void JsonWriter::Phase(const RunLook& l) {
  if (!l.hasRun) return;
  Emit(json{{"event", "phase"}, {"run_id", l.runId}, {"run", l.run}, {"phase", l.phase}});
}

void JsonWriter::Outcome(const RunLook& l) {
  // An active run has no ending to report yet.
  if (!l.hasRun || l.active) return;
  json outcome = {{"event", "outcome"}, {"run_id", l.runId},    {"run", l.run},
                  {"result", l.result}, {"outcome", l.outcome}, {"exit_status", l.exitStatus}};
  // The run's id and number are part of the compared text, so another run that ends the same way
  // still gets its line.
  const std::string said = outcome.dump(-1, ' ', false, json::error_handler_t::replace);
  {
    std::lock_guard<std::mutex> g(mu_);
    if (said == outcomeSaid_) return;
    outcomeSaid_ = said;
  }
  Emit(outcome);
}

void JsonWriter::Ask(long id, const std::string& label, const PopupShown& shown) {
  // Indexed by PopupShown::Kind, so the order must stay Message, Question, Next.
  static const char* const kKinds[] = {"message", "question", "restart"};
  json answers = json::array();
  // The same rule by which PopupTakes accepts an empty line: the Enter button, else a sole button.
  // Two answers with enter 0 give 0, which marks neither as default.
  int byDefault = shown.enter ? shown.enter : shown.answers.size() == 1 ? shown.answers.front().first : 0;
  for (const auto& [n, name] : shown.answers)
    answers.push_back({{"answer", n}, {"label", Utf8(name)}, {"default", n == byDefault}});
  json ask = {{"ask", id},
              {"kind", kKinds[shown.kind]},
              {"title", Utf8(shown.title)},
              {"text", Utf8(VisibleControls(shown.text))},
              {"answers", answers},
              {"escape", shown.escape}};
  if (shown.keys) ask["keys"] = shown.keys;
  if (!label.empty()) ask["label"] = label;
  Emit(ask);
}

void JsonWriter::Status(const std::string& cp1252) {
  if (cp1252.empty()) return;
  Emit(json{{"event", "status"}, {"text", Utf8(VisibleControls(cp1252))}});
}

void JsonWriter::Light(const char* name, bool on) { Emit(json{{"event", "light"}, {"name", name}, {"on", on}}); }

// Only when the bar moved: the clock's ticks after the ending (the last popup up) repeat it.
void JsonWriter::Progress(int percent, const std::string& elapsed) {
  {
    std::lock_guard<std::mutex> g(mu_);
    // Both values count: 42 percent with a new elapsed time is a new line, where the terminal
    // compares the percentage alone.
    const std::string shown = std::to_string(percent) + " " + elapsed;
    if (shown == progressSaid_) return;
    progressSaid_ = shown;
  }
  Emit(json{{"event", "progress"}, {"percent", percent}, {"elapsed", elapsed}});
}

void JsonWriter::Port(const std::string& cp1252) { Emit(json{{"event", "port"}, {"name", Utf8(cp1252)}}); }

void JsonWriter::Message(const std::string& cp1252) {
  // A blank text leaves message_ as it was, so a warning that blinks off and on again is said
  // once.
  if (cp1252.find_first_not_of(' ') == std::string::npos) return;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (cp1252 == message_) return;
    message_ = cp1252;
  }
  Emit(json{{"event", "message"}, {"text", Utf8(cp1252)}});
}

void JsonWriter::Note(const std::string& text) { Emit(json{{"event", "note"}, {"text", text}}); }

// The reader calls Read: it starts once this object is whole and stops before it goes.
JsonPanels::JsonPanels(Clock& clock, std::istream& in, std::ostream& out)
    : TerminalPanels(clock, in, out, false), writer_(out) {
  StartReader();
}

// The base destructor calls StopReader again, which returns at once because readerStopped_ is set.
JsonPanels::~JsonPanels() { StopReader(); }

void JsonPanels::Follow() {
  // Calling an empty std::function would throw, so nothing is said while look is unset.
  if (look) writer_.Follow(look());
}

void JsonPanels::SetRunning(bool running, const std::string& reason) {
  TerminalPanels::SetRunning(running, reason);
  Follow();
}

void JsonPanels::Show(long id, const std::string& label, const Shown& shown) {
  Follow();
  writer_.Ask(id, label, shown);
}

void JsonPanels::Note(const std::string& text) { writer_.Note(text); }

void JsonPanels::Light(const char* name, bool on) { writer_.Light(name, on); }

void JsonPanels::Port(const std::string& port) { writer_.Port(port); }

void JsonPanels::Message(const std::string& cp1252) { writer_.Message(cp1252); }

void JsonPanels::Phase(const RunLook& run) { writer_.Phase(run); }

// What the instrument said of itself goes first, as it has since the progress moved.
void JsonPanels::Progress(int percent, const std::string& elapsed) {
  Follow();
  writer_.Progress(percent, elapsed);
}

void JsonPanels::Ended(const RunLook& run) {
  writer_.Follow(run);
  writer_.Outcome(run);
}

void JsonPanels::OnRefused(const std::string& why) { writer_.Note(Utf8(why)); }

void JsonPanels::Print(const std::string& cp1252) { writer_.Status(cp1252); }

JsonLine ParseJsonLine(const std::string& line) {
  JsonLine r;
  if (line.empty() || line[0] != '{') {
    r.text = line;  // a bare Enter takes the default; words stay commands
    return r;
  }
  auto refuse = [&](const std::string& why) {
    r.kind = JsonLine::Refused;
    r.why = why;
    return r;
  };
  // With exceptions off, malformed text parses to a discarded value, which is no object and is
  // refused by the next check.
  json j = json::parse(line, nullptr, false);
  if (!j.is_object()) return refuse("not a JSON object");
  if (j.contains("command") && j["command"].is_string()) {
    r.text = j["command"].get<std::string>();
    return r;
  }
  if (!j.contains("id") || !j["id"].is_number_integer()) return refuse("no \"id\" of an ask");
  r.kind = JsonLine::Answer;
  r.id = j["id"].get<long>();
  // A missing answer counts as null, and both leave the text empty, which is Enter. {"id": 7,
  // "answer": 2} gives id 7 and text "2"; 2.0 or the string "2" is refused.
  const json& a = j.contains("answer") ? j["answer"] : json(nullptr);
  if (a.is_null() || (a.is_string() && a == "default")) return r;
  if (a.is_string() && a == "esc") {
    r.text = "esc";
    return r;
  }
  if (a.is_number_integer() && a.get<long>() >= 1 && a.get<long>() <= 3) {
    r.text = std::to_string(a.get<long>());
    return r;
  }
  return refuse("\"answer\" is a button's number, \"default\" or \"esc\"");
}

// Whether an answer by id reaches its question is decided as the reader queues it.
std::optional<JsonPanels::Typed> JsonPanels::Read(const std::string& line) {
  const JsonLine j = ParseJsonLine(line);
  if (j.kind == JsonLine::Command) return Typed{j.text};
  if (j.kind == JsonLine::Answer) {
    // Id 0 in Typed means whichever popup waits or comes next, so an explicit id must be positive
    // to name one question.
    if (j.id > 0) return Typed{j.text, j.id};
    Refused(line, "not the id of the question that waits");
  } else {
    Refused(line, j.why);
  }
  return std::nullopt;
}

void JsonPanels::Refused(const std::string& line, const std::string& why) {
  writer_.Emit(json{{"event", "error"}, {"line", line}, {"error", why}});
}

void JsonPanels::TooLong(size_t length) {
  writer_.Emit(json{{"event", "error"},
                    {"line_length", length},
                    {"error", "a line longer than " + std::to_string(kTypedLineLimit / 1024) + " KiB was not read"}});
}

// Starts no viewer, unlike the terminal's version; the path goes out as an event for the reading
// program.
bool JsonPanels::OpenDocumentInDefaultViewer(const std::string& path) {
  writer_.Emit(json{{"event", "help"}, {"path", path}});
  return true;
}

}  // namespace velmar
