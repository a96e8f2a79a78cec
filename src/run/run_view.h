// What a person sees of a run and what they answer. The update's sequence speaks to these
// and to nothing of a screen; each front end shows them as its screen does.
#pragma once

#include <string>

#include "records/report.h"
#include "run/run_clock.h"
#include "platform/panel.h"

namespace velmar {

// The lamps of the steps, each lit as its step begins.
enum class Lamp { DataErase, DataWrite, AppliErase, AppliWrite, ChipErase, ChipWrite };

// Told on the run's thread, as it happens.
class RunView {
 public:
  virtual ~RunView() = default;
  // A run begins: its screen in front, no progress, nothing said yet.
  virtual void Begun() = 0;
  // Whether another run may be started now.
  virtual void Startable(bool startable) = 0;
  // The update's worker starts: the time counts, the progress is the run's.
  virtual void Running() = 0;
  // Appended to what the run has said so far.
  virtual void Status(const std::string& text) = 0;
  virtual void Light(Lamp lamp) = 0;
  // The instrument answered on `port` and is in production mode.
  virtual void Found(const std::string& port) = 0;
  // The line under the progress: the warning while a run writes, blank after it.
  virtual void Message(const std::string& text) = 0;
  virtual void ClearMessage() = 0;
  virtual void Busy(bool busy) = 0;
  // What was told is on the screen before the run goes on.
  virtual void Redraw() = 0;
  // The run ended having changed nothing: no progress, production mode's light off, a new
  // run may be started.
  virtual void Undone() = 0;
  // A phase the run's report records begins, under the report's name for it.
  virtual void Phase(const std::string& name) = 0;
  // The run's clock counted a tick: what its progress shows now.
  virtual void Progress(const RunProgress& progress) = 0;
  // The run's clock stands (a restart popup or an ask of the run is up), or counts again.
  virtual void ClockStands(bool stands) = 0;
  // The run has ended so, its report written: `outcome` is the catalogue key of the popup
  // that said it.
  virtual void Ended(RunResult result, const std::string& outcome) = 0;
  // Nothing follows the run: the program ends once the screen has shown the ending.
  virtual void ProgramEnds() = 0;
  // The program ends now (a clean-up, an instrument that could not be prepared).
  virtual void EndProgram() = 0;
  // The clean-up's restart was sent: it cannot be sent again.
  virtual void CleanUpSent() = 0;
};

// The restarts the technician makes by hand, each with its own popup and keys.
enum class RestartKind {
  ThreeKeys,
  FourKeys,
  // Three keys, asked again until production mode comes on.
  ProductionMode,
};

// Asked on the run's thread; each returns once the technician answered.
class RunAsk {
 public:
  virtual ~RunAsk() = default;
  // True once the technician says the restart is made; false when the interface is closing,
  // which is never taken for a restart.
  virtual bool Restart(RestartKind kind) = 0;
  virtual void Tell(const std::string& title, const std::string& text) = 0;
  // The button chosen, from 1.
  virtual int Choose(const std::string& title, const std::string& text, const PopupButtons& buttons) = 0;
};

// Both, as one front end gives them.
class RunScreen : public RunView, public RunAsk {};

}  // namespace velmar
