// The front end for programs: every event of the run as one JSON line on standard output,
// every question as a line with an id, answered by a line {"id": N, "answer": ...} on
// standard input. The schema is docs/json.md.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "front/terminal/panel_terminal.h"

namespace velmar {

// What a run shows beyond its panels, as the front end looks at it.
struct RunLook {
  std::string runId, run, phase, result, outcome;  // result: "running" until it is over
  std::optional<int> serial;
  std::string hardware, arm, m16c;
  bool hasRun = false, active = false;
  int exitStatus = 0;
};

class JsonPanels : public TerminalPanels {
 public:
  JsonPanels(Clock& clock, std::istream& in, std::ostream& out);
  ~JsonPanels() override;
  // Set before RunUserInterface.
  std::function<RunLook()> look;

  void SetRunning(bool running, const std::string& reason) override;
  bool OpenDocumentInDefaultViewer(const std::string& path) override;

 protected:
  void Show(const std::string& label, const Shown& shown) override;
  void Print(const std::string& cp1252) override;
  void Note(const std::string& text) override;
  std::optional<std::string> Read(const std::string& line) override;
  void OnText(int panel, int control, const std::string& text, bool append) override;
  void OnValue(int panel, int control, double value) override;
  void OnLabel(int panel, int control, const std::string& label) override;

 private:
  void Emit(const nlohmann::json& line);
  // The phase, the instrument and the outcome, each said when it changed.
  void Follow();

  std::ostream& out_;
  std::mutex mu_;
  long ask_ = 0;  // the id of the popup that waits, 0 none
  std::string elapsed_, message_;
  std::string phaseSaid_, identitySaid_, outcomeSaid_, progressSaid_;
};

}  // namespace velmar
