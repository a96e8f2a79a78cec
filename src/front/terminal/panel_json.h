// The front end for programs: every event of the run as one JSON line on standard output,
// every question as a line with an id, answered by a line {"id": N, "answer": ...} on
// standard input. The schema is docs/json.md.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "run/run_face.h"
#include "front/terminal/panel_terminal.h"

namespace velmar {

// A line a program typed: a bare line stays a command (a bare Enter takes the default);
// {"command": "..."} is one too; {"id": N, "answer": 1 | "default" | "esc"} answers the
// question N with the line a person would type ("" for the default).
struct JsonLine {
  enum Kind { Command, Answer, Refused } kind = Command;
  long id = 0;
  std::string text;  // the command, or the answer as typed
  std::string why;   // Refused: why, for the error event
};
JsonLine ParseJsonLine(const std::string& line);

// What a run shows, as JSON lines (docs/json.md): a station's lane gives its number, said in
// every line. Any thread; each line is written whole.
class JsonWriter {
 public:
  explicit JsonWriter(std::ostream& out, int lane = 0) : out_(out), lane_(lane) {}
  void Emit(const nlohmann::json& line);
  // What the instrument said of itself, said when it changed.
  void Follow(const RunLook& look);
  // Every phase, as it begins.
  void Phase(const RunLook& look);
  // The run's ending, said once.
  void Outcome(const RunLook& look);
  // The question `id`; `label` (UTF-8) names whose it is, empty for none.
  void Ask(long id, const std::string& label, const PopupShown& shown);
  void Status(const std::string& cp1252);
  void Light(const char* name, bool on);
  void Progress(int percent, const std::string& elapsed);
  void Port(const std::string& cp1252);
  // The line under the progress, said when it changes (not at every blink of the warning).
  void Message(const std::string& cp1252);
  void Note(const std::string& text);

 private:
  std::ostream& out_;
  const int lane_;
  std::mutex mu_;
  std::string message_, identitySaid_, outcomeSaid_, progressSaid_;
};

class JsonPanels : public TerminalPanels {
 public:
  JsonPanels(Clock& clock, std::istream& in, std::ostream& out);
  ~JsonPanels() override;
  // Set before RunUserInterface.
  std::function<RunLook()> look;

  void SetRunning(bool running, const std::string& reason) override;
  bool OpenDocumentInDefaultViewer(const std::string& path) override;
  void Light(const char* name, bool on) override;
  void Port(const std::string& port) override;
  void Message(const std::string& cp1252) override;
  void Phase(const RunLook& run) override;
  void Progress(int percent, const std::string& elapsed) override;
  void Ended(const RunLook& run) override;

 protected:
  void Show(long id, const std::string& label, const Shown& shown) override;
  void Print(const std::string& cp1252) override;
  void Note(const std::string& text) override;
  std::optional<Typed> Read(const std::string& line) override;
  bool Strict() const override { return true; }
  void Refused(const std::string& line, const std::string& why) override;
  void TooLong(size_t length) override;
  void OnRefused(const std::string& why) override;

 private:
  void Follow();

  JsonWriter writer_;
};

}  // namespace velmar
