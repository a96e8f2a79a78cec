// What a front end shows of a run: the run's screen tells it as the run tells the screen.
// The terminal, the JSON front end and a station's lanes show a run so; a window shows the
// main panel itself.
#pragma once

#include <optional>
#include <string>

namespace velmar {

// What a run shows beyond its panels, as the front end looks at it.
struct RunLook {
  std::string runId, run, phase, result, outcome;  // result: "running" until it is over
  std::optional<int> serial;
  std::string hardware, arm, m16c;
  bool hasRun = false, active = false;
  int exitStatus = 0;
};

// Called on the run's threads (the worker, the thread that ticks its clock).
class RunFace {
 public:
  virtual ~RunFace() = default;
  // Appended to what the run said (Windows-1252).
  virtual void Status(const std::string& cp1252) = 0;
  // A step's lamp, or production mode's, by LightName's names.
  virtual void Light(const char* name, bool on) = 0;
  // The instrument answered on this port.
  virtual void Port(const std::string& port) = 0;
  // The line under the progress, as it is set (blank too: the face judges what it shows).
  virtual void Message(const std::string& cp1252) = 0;
  // A phase of the run's record begins: `run.phase`, in the run `run.runId`.
  virtual void Phase(const RunLook& run) = 0;
  // The progress shows `percent` and the time counted ("mm:ss"; empty before any).
  virtual void Progress(int percent, const std::string& elapsed) = 0;
  // The run has ended, its record written: `run` says how.
  virtual void Ended(const RunLook& run) = 0;
};

}  // namespace velmar
