// One run as the sequence sees it: what it needs and owns from the button that asks for it
// to its ending. The loader makes one per run; nothing in the sequence reaches past it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "records/log.h"
#include "run/run_view.h"
#include "run/session.h"
#include "run/state.h"
#include "link/context.h"
#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/system.h"
#include "catalogue/catalogue.h"

namespace velmar {

// The instrument's key combinations, pressed by the user (or by the simulation mode).
enum class Keys { Three = 3, Four = 4 };

// How a person makes the next run: the window's button, the terminal's command, a station's.
enum class Rerun { Program, Terminal, StationCommand, StationButton };

// What a run asks of what outlives it: the records kept across runs, the worker's thread.
// The loader is one; a test may be another.
class RunHost {
 public:
  virtual ~RunHost() = default;
  // A destructive step on record: "erase" before a partition's or a chip's erase is sent,
  // "written" once it holds its image whole. False (said) when a record could not be
  // written: the erase must then not be sent.
  virtual bool RecordStep(const char* event, const std::string& target) = 0;
  // The ledger's start line of the run (once); false when it could not be written.
  virtual bool LedgerStart() = 0;
  // The serial number once the instrument said it.
  virtual void LedgerInstrument() = 0;
  // What the records say was left erased, by instrument.
  virtual std::vector<ErasedInstrument> ErasedInstruments() = 0;
  // The report as it stands; false (`why` gets the reason) when it could not be written.
  virtual bool WriteReport(std::string* why) = 0;
  // The run's report closed with its outcome and written, the ledger's end line, the PC
  // allowed to sleep again, the screen told.
  virtual RunOutcome EndRun(RunResult result, const char* outcomeKey) = 0;
  virtual void KeepAwake() = 0;
  virtual void CentralAtRunStart() = 0;
  // Runs `work` on the run's own thread (the last run's worker has ended first).
  virtual void StartWorker(std::function<void()> work) = 0;
};

// Where a run's files are and how it runs: fixed once the loader has started.
struct RunPlace {
  std::string versionDir;  // the release's images
  std::string stagingDir;  // the staged variants; empty: the version folder
  std::string logPath;
  std::string reportPath;
  std::string ledgerPath;
  Rerun rerun = Rerun::Program;
  int laneNumber = 0;
};

// A release image in the version folder, or a staged copy in the staging folder (the
// version folder itself when none is given).
std::string ImageIn(const std::string& versionDir, const std::string& stagingDir, const std::string& file);

class RunContext {
 public:
  RunContext(RunHost& host, std::shared_ptr<RunSession> session, LinkContext& link, Log& log, RunView& view,
             RunAsk& ask, Clock& clock, DeviceLister& devices, LoaderState& state, RunPlace place)
      : host(host), link(link), log(log), view(view), ask(ask), clock(clock), devices(devices), cfg(state.cfg),
        shared(state.shared), place(std::move(place)), session_(std::move(session)) {}
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  RunHost& host;
  LinkContext& link;  // the line, the log sink, the observer
  Log& log;
  RunView& view;
  RunAsk& ask;
  Clock& clock;
  DeviceLister& devices;
  // The ini's settings, read only but for `bootloaderLeftErased`, which the next start needs.
  Settings& cfg;
  Shared& shared;  // what the screen's thread also reads
  const RunPlace place;
  // Set at start, before any run: how the chips are paced, why the ID codes did not read,
  // whether demonstration firmware may be sent, who presses the keys in simulation.
  Pacing pacing = Pacing::Fixed;
  std::string idCodesProblem;
  bool demoFirmwareAllowed = false;
  std::function<void(Keys)> pressKeys;

  RunSession& session() { return *session_; }
  const RunSession& session() const { return *session_; }
  // The steps this run takes.
  RunSteps& steps() { return session_->steps; }
  const RunSteps& steps() const { return session_->steps; }

  // The run's report begins the phase `name`, and the screen is told.
  void Phase(const std::string& name) {
    session_->report.Step(name);
    view.Phase(name);
  }
  const char* T(Msg m) const { return Texte(m, cfg.langue); }
  void Status(const std::string& text) { view.Status(text); }
  // "<Erreur> : <message>\n" in the log; a popup with the same words.
  void LogError(Msg m) { log.Write(std::string(T(Msg::Erreur)) + " : " + ErrorText(m) + "\n"); }
  void ErrorPopup(Msg m) { ask.Tell(T(Msg::Erreur), ErrorText(m)); }
  // OpStop's remedy is the single program's; a station's lane names its own.
  std::string ErrorText(Msg m) const;
  // How the technician runs the update again here, in the run's language.
  std::string RerunHow() const;
  // A release image in the version folder, or a staged copy in the run's staging folder.
  std::string ImagePath(const std::string& file) const { return ImageIn(place.versionDir, place.stagingDir, file); }

 private:
  std::shared_ptr<RunSession> session_;
};

}  // namespace velmar
