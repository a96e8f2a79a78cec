// The loader's side of a run: the context it makes for each, the records it keeps for
// them (report, ledger, the program folder's record of erasures, the central ledger), the
// run's worker, and a request to end the program while a run is under way.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/loader.h"
#include "link/instrument.h"
#include "platform/odbc.h"

namespace velmar {

std::shared_ptr<RunContext> Loader::MakeRun(std::shared_ptr<RunSession> session) {
  RunPlace place{VersionDir(), stagingDir, LogPath(), reportPath, ledgerPath, rerun, laneNumber};
  auto r = std::make_shared<RunContext>(*this, std::move(session), link, log, *view, *ask, clock, devices, st,
                                        std::move(place));
  r->pacing = pacing;
  r->idCodesProblem = idCodesProblem;
  r->demoFirmwareAllowed = demoFirmwareAllowed;
  r->pressKeys = pressKeys;
  return r;
}

RunContext& Loader::NewRun() {
  auto fresh = std::make_shared<RunSession>();
  fresh->steps = StepsOf(st.cfg);
  // The estimate is the run's own: the last run's would start this one's clock counting
  // before anything says how long it takes.
  st.shared.nbMin = fresh->steps.ProgBoot == 1 ? 3 : 0;
  st.shared.nbMin2 = 0;
  st.shared.rep_m16C = 0;
  run_ = MakeRun(fresh);
  std::lock_guard<std::mutex> lock(sessionMu_);
  session_ = std::move(fresh);
  return *run_;
}

RunContext& Loader::Run() {
  if (!run_ || &run_->session() != session_.get()) {
    session_->steps = StepsOf(st.cfg);
    run_ = MakeRun(session_);
  }
  return *run_;
}

void Loader::StartWorker(std::function<void()> work) {
  JoinWorker();
  runClock.Start();
  exitRefusalShown = false;
  workerRunning = true;
  worker = std::thread([this, work = std::move(work)] {
    work();
    workerRunning = false;
  });
}

RunOutcome Loader::EndRun(RunResult result, const char* outcomeKey) {
  run().report.End(result, outcomeKey);
  WriteReport();
  if (!ledgerPath.empty() && run().report.HasRun()) {
    LedgerStart();
    // The update reads the tags only after programming: what the instrument had before
    // is what its last completed update left, as this ledger recorded it.
    LedgerTags before;
    if (auto serial = run().report.Serial(); serial && Follower().Refresh())
      before = Follower().Look([&](const std::vector<LedgerRun>& runs) {
        return LastTags(runs, *serial, run().report.RunId()).value_or(LedgerTags{});
      });
    LedgerAppend(run().report.LedgerLine("end", before));
    CentralAtRunEnd();
  }
  if (sleepGuard) sleepGuard->Release();
  ui.SetRunning(false, "");
  view->Ended(result, outcomeKey ? outcomeKey : "");
  return run().report.Outcome();
}

void LoaderObserver::Status(const std::string& text) { L_.Status(text); }

void LoaderObserver::Answer(const std::string& text) {
  // A command's answer goes to the log only, in every run alike: the status box shows what
  // was sent and what the update makes of the answer.
  (void)text;
  L_.view->Redraw();
}

void LoaderObserver::Exchange(const std::string& command, const std::string& answer) {
  L_.run().report.Exchange(command, answer);
}

void LoaderObserver::Problem(const std::string& why) { L_.run().report.Problem(why); }

void Loader::KeepAwake() {
  ui.SetRunning(true, "Firmware update running");
  if (!sleepGuard) return;
  std::string why;
  if (sleepGuard->Hold("Firmware update running", &why))
    log.Write("velmar-loader: the PC is kept awake until this run ends (" + sleepGuard->Mechanism() + ")\n");
  else
    log.Write("velmar-loader: the PC may go to sleep during this run: " + why + "\n");
}

bool Loader::LedgerAppend(const std::string& line) {
  if (!AppendLine(ledgerPath, line)) {
    std::string why = "velmar-loader: the history could not be written to " + ledgerPath + ": " + LastFileError() + "\n";
    Status("\n" + why);
    log.Write(why);
    return false;
  }
  // Written and flushed here first; the central ledger gets a copy, off this thread.
  if (central) central->Kick(false);
  return true;
}

void Loader::CentralAtRunStart() {
  if (!central) return;
  central->Kick(true);
  SayCentral();
}

void Loader::CentralAtRunEnd() {
  if (!central) return;
  // The run is over: a short wait lets the report say whether its lines arrived.
  // A database's answer takes real time, whatever the scale of the instrument's waits.
  const std::chrono::milliseconds bound = std::max(clock.Timeout(2.0), std::chrono::milliseconds(2000));
  const bool inTime = central->Flush(bound);
  LedgerForwarder::State s = central->Look();
  if (!inTime) {
    // A pass still in the driver (a server that stopped answering after the login): what
    // waits is counted here, from the file, not taken from the last pass that ended.
    s = central->Waiting();
    s.error = "no answer from the server within " + std::to_string(bound.count() / 1000) + " s" +
              (s.error.empty() ? std::string() : " (before: " + s.error + ")");
  }
  run().report.CentralLedger(inTime && s.reachable && s.waitingLines == 0, s.waitingRuns, s.error);
  WriteReport();
  SayCentral();
}

void Loader::SayCentral() {
  const LedgerForwarder::State s = central->Look();
  if (!s.note.empty() && s.note != centralNoteSaid_) {
    centralNoteSaid_ = s.note;
    log.Write("velmar-loader: " + s.note + "\n");
  }
  // A session that turned out plain (a setting that allows it, a server without TLS).
  if (s.encrypted == false) SayPlainCentral();
  if (!s.tried) return;
  // Said once an outage: a line for every run would bury what the run itself says.
  if (s.reachable) {
    centralSaid_ = false;
    return;
  }
  if (centralSaid_.exchange(true)) return;
  const std::string& why = s.error;
  Status(std::string("\n") + T(Msg::CentralUnreachable) + " " + std::to_string(s.waitingRuns) + "\n(" + why + ")\n");
  log.Write(std::string("velmar-loader: ") + Texte(Msg::CentralUnreachable, 1) + " " + std::to_string(s.waitingRuns) + " (" + why + ")\n");
}

void Loader::SayPlainCentral() {
  // Said once a process: the setting is the same at every run.
  if (centralPlainSaid_.exchange(true)) return;
  Status(std::string("\n") + T(Msg::CentralNotEncrypted) + "\n(" + MaskPassword(centralConnection) + ")\n");
  log.Write(std::string("velmar-loader: ") + Texte(Msg::CentralNotEncrypted, 1) + " (" + MaskPassword(centralConnection) + ")\n");
}

LedgerFollower& Loader::Follower() {
  std::lock_guard<std::mutex> g(ledgerMu_);
  if (!follower_) follower_ = std::make_unique<LedgerFollower>(ledgerPath);
  return *follower_;
}

bool Loader::LedgerStart() {
  if (ledgerPath.empty() || !run().report.HasRun()) return !ledgerPath.empty();
  std::lock_guard<std::mutex> g(ledgerMu_);
  const std::string id = run().report.RunId();
  if (ledgerStartedFor_ == id) return true;
  if (!LedgerAppend(run().report.LedgerLine("start"))) return false;
  ledgerStartedFor_ = id;
  return true;
}

void Loader::LedgerInstrument() {
  if (ledgerPath.empty() || !run().report.HasRun()) return;
  LedgerStart();
  LedgerAppend(run().report.LedgerLine("instrument"));
  if (onInstrument) onInstrument();
}

bool Loader::RecordStep(const char* event, const std::string& target) {
  const bool erase = std::string(event) == "erase";
  auto refuse = [&](const std::string& where, const std::string& why) {
    const std::string said = std::string(T(Msg::EraseNotRecorded)) + " " + target + "\n" + where + ": " + why;
    run().report.Problem("the erase of " + target + " was not sent: it could not be recorded first in " + where + ": " + why);
    Status("\n" + said + "\n");
    log.Write(std::string(T(Msg::Erreur)) + " : " + said + "\n");
    return false;
  };
  if (ledgerPath.empty() || !run().report.HasRun()) return erase ? refuse("the history", "no history is kept") : false;
  if (!LedgerStart() && erase) return refuse(ledgerPath, LastFileError());
  const std::string line = run().report.LedgerLine(event, {}, target);
  bool inLedger;
  {
    std::lock_guard<std::mutex> g(ledgerMu_);
    inLedger = LedgerAppend(line);
  }
  if (!inLedger && erase) return refuse(ledgerPath, LastFileError());
  if (!AppendLine(ErasuresPath(), line)) {
    const std::string why = LastFileError();
    if (erase) return refuse(ErasuresPath(), why);
    log.Write("velmar-loader: the record of erasures could not be written to " + ErasuresPath() + ": " + why + "\n");
    return false;
  }
  // The next start in bootloader mode does not depend on this run reaching its shutdown.
  if (erase && target == instrument::kBootloaderPartition.device) {
    st.cfg.bootloaderLeftErased = true;
    if (!lane && !WriteConfig(*this)) return refuse(JoinPath(programDir, "Velmar-loader.ini"), LastFileError());
  }
  return inLedger;
}

std::vector<ErasedInstrument> Loader::ErasedInstruments() {
  std::vector<LedgerRun> fromLedger, fromRecord;
  if (!ledgerPath.empty() && Follower().Refresh()) fromLedger = Follower().Runs();
  {
    std::lock_guard<std::mutex> g(ledgerMu_);
    if (!erasures_) erasures_ = std::make_unique<LedgerFollower>(ErasuresPath());
  }
  if (erasures_->Refresh()) fromRecord = erasures_->Runs();
  return velmar::ErasedInstruments(MergeRuns(fromLedger, fromRecord));
}

void Loader::OnStopRequest(const StopRequest& request) {
  stopRequested = true;
  if (!RunUnderWay()) {
    if (request.deferrable) ui.QuitUserInterface();  // as Exit: the ini is written on the way out
    return;
  }
  const std::shared_ptr<RunSession> session = Current();  // this is the watcher's thread
  const std::string phase = session->report.Look().step;
  log.Write(std::string("\n") + Texte(Msg::EndsAfterRun, 1) + " " + phase + " (" + request.name + ")\n");
  Status(std::string("\n") + T(Msg::EndsAfterRun) + " " + PhaseText(phase, st.cfg.langue) + "\n");
  std::cerr << "velmar-loader: " << request.name << ": " << Texte(Msg::EndsAfterRun, 1) << " " << phase << std::endl;
  if (!request.deferrable) {
    // The system ends the process in a moment: the record says where the run was.
    session->report.Problem(request.name + " during the run, in " + phase + ": the program was ended");
    WriteReport();
    return;
  }
  if (stopWaiter_.joinable()) return;  // already waiting; said again, no more
  stopWaiter_ = std::thread([this] {
    while (!closing_ && RunUnderWay()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!closing_) ui.QuitUserInterface();
  });
}

bool Loader::WriteReport(std::string* why) {
  if (reportPath.empty()) return true;
  if (WriteFileAtomic(reportPath, run().report.Json())) return true;
  if (why) *why = LastFileError();
  Status("\nvelmar-loader: the run report could not be written to " + reportPath + "\n");
  return false;
}

}  // namespace velmar
