// Start-up, firmware staging, driver installation and shutdown.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/loader.h"
#include "platform/odbc.h"
#include "link/instrument.h"
#include "link/text.h"

namespace velmar {
namespace {

void DimGroup(Loader& L, std::initializer_list<int> controls, bool dimmed) {
  for (int c : controls) L.ui.SetDimmed(L.st.ui.panel1, c, dimmed);
}

}  // namespace

bool CheckAndStageFirmware(Loader& L) {
  LoaderState& s = L.st;
  bool missing = false;
  std::string missingList;
  auto check = [&](const std::string& name, bool logIt) {
    std::string path = L.ImagePath(name);
    if (FileExists(path)) return true;
    L.ErrorPopup(Msg::MsgErreurOuvertureFichier);
    // The popup says that a file is missing; the status box says which one.
    L.Status(std::string(L.T(Msg::MsgErreurOuvertureFichier)) + " " + path + "\n");
    if (logIt) L.log.Write(std::string(L.T(Msg::MsgErreurOuvertureFichier)) + " on " + path + "\n");
    missingList += (missing ? ", " : "") + path;
    missing = true;
    return false;
  };
  auto copy = [&](const std::string& from, const std::string& to) {
    CopyFileReplace(L.ImagePath(from), L.ImagePath(to));
  };

  using namespace instrument;
  const std::string vai = VariantTag(false), vaa = VariantTag(true);
  if (s.cfg.ProgBoot) check(kBootloaderRelease, false);
  if (s.cfg.ProgData) {
    if (check(StorageRelease(vai), true)) {
      copy(StorageRelease(vai), StorageByVariant(vai));
      copy(StorageRelease(vai), kStagedStorage);
    }
    if (check(StorageRelease(vaa), true)) copy(StorageRelease(vaa), StorageByVariant(vaa));
  }
  if (s.cfg.ProgAppli) {
    if (check(ApplicationRelease(vai), true) && !missing) copy(ApplicationRelease(vai), kStagedApplication);
    check(ApplicationRelease(vaa), true);
  }
  if (s.cfg.ProgM16C) {
    if (check(M16CRelease(vai), true) && !missing) copy(M16CRelease(vai), kStagedM16C);
    check(M16CRelease(vaa), true);
  }
  if (s.cfg.ProgR8C) check(kR8CRelease, true);
  if (missing) {
    // No run can start: the record says so, for a script that waits on it.
    L.run().report.BeginWithoutRun();
    L.Phase("start");
    L.run().report.Problem("missing firmware file: " + missingList);
    L.run().report.Fail(false);
    L.EndRun(RunResult::Failed, "MsgErreurOuvertureFichier");
  }
  return !missing;
}

DriverInstall DecodeDriverInstall(uint32_t code) {
  DriverInstall d;
  d.installed = static_cast<int>(code & 0xFF);
  d.storeOnly = static_cast<int>((code >> 8) & 0xFF);
  d.notInstalled = static_cast<int>((code >> 16) & 0xFF);
  d.failed = (code & 0x80000000u) != 0;
  d.restart = (code & 0x40000000u) != 0;
  return d;
}

std::string DescribeDriverInstall(const std::string& installer, uint32_t code) {
  DriverInstall d = DecodeDriverInstall(code);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
  std::string text = installer + " ended with " + hex + ": " + std::to_string(d.installed) + " driver package(s) installed, " +
                     std::to_string(d.storeOnly) + " copied to the driver store only, " +
                     std::to_string(d.notInstalled) + " not installed";
  if (d.failed) text += "; a package could not be installed";
  if (d.restart) text += "; Windows must be restarted";
  return text;
}

void InstallUsbDriver(Loader& L) {
  OsVersion v = L.osVersion();
  // The installers are Windows programs; other systems bring the adapter's driver.
  if (!v.windows) {
    L.Status(L.T(Msg::PiloteInutile));
    return;
  }
  // The program is built for 64-bit Windows only: the 64-bit installer is the one that can
  // install its driver. It needs administrator rights, so Windows asks the user.
  const std::string installer = "DPInstx64.exe";
  std::string driverDir = JoinPath(L.st.ui.RepBuff, "DriverUSB");
  ProgramOutcome r = L.runner.RunAsAdministrator(JoinPath(driverDir, installer), {}, driverDir);
  if (!r.ran) {
    std::string said = installer + " did not run: " + r.why;
    if (r.refused)
      said += ". The USB driver is not installed: start Velmar-loader again and answer Yes, or run " + installer +
              " in the DriverUSB folder as an administrator";
    std::string msg = "\nerreur= -1\n" + installer + "\n\n" + said;
    L.ui.MessagePopup(L.T(Msg::Erreur), msg);
    L.log.Write(msg + "\n\n");
  } else {
    std::string said = DescribeDriverInstall(installer, r.status);
    L.Status("\n" + said + "\n");
    L.log.Write(said + "\n");
    const int32_t status = static_cast<int32_t>(r.status);
    if (status < 0) {
      std::string msg = "\nerreur= " + std::to_string(status) + "\n" + installer + "\n\n" + said;
      L.ui.MessagePopup(L.T(Msg::Erreur), msg);
      L.log.Write(msg + "\n\n");
    }
    if (DecodeDriverInstall(r.status).restart) {
      L.ui.MessagePopup(L.T(Msg::MsgAttention), L.T(Msg::RedemarrerWindows));
      L.log.Write(std::string(L.T(Msg::RedemarrerWindows)) + "\n");
    }
  }
  L.clock.Wait(1.0);
}

void DeleteStagedCopies(Loader& L) {
  for (const char* f : {instrument::kStagedStorage, instrument::kStagedM16C, instrument::kStagedApplication})
    RemoveFile(L.ImagePath(f));
}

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

void ReadStartSettings(Loader& L) {
  LoaderState& s = L.st;
  s.ui.RepBuff = L.programDir;
  ReadConfig(L);
  ReadIdCodes(L);
  s.cfg.langue = ShownLanguage(s.cfg.langue);
  L.run().flag_clean = 0;
}

// A release folder apart from the program with no ini: a packaged program started before
// its release was put anywhere. Where it looked and how to name another, then the missing
// files end the start as they would.
void SayNoRelease(Loader& L) {
  L.releaseMissing = true;
  auto text = [&L](int language) {
    return std::string(Texte(Msg::ReleaseAbsente, language)) + " " + L.programDir + "\n" +
           Texte(Msg::ReleaseNommer, language) + " " + L.releaseSettings + "\n";
  };
  L.Status("\n" + text(L.st.cfg.langue));
  L.log.Write(text(L.st.cfg.langue));
  // Also where a script or the desktop's journal keeps it.
  std::cerr << "velmar-loader: " << text(1);
}

bool OpenWorkFiles(Loader& L) {
  LoaderState& s = L.st;
  L.log.Open(L.LogPath());
  ReadSettings(L);
  if (L.releaseApart && !FileExists(JoinPath(L.programDir, "Velmar-loader.ini"))) SayNoRelease(L);
  if (L.reportPath.empty()) L.reportPath = JoinPath(L.workDir, "Velmar-report.json");
  if (L.ledgerPath.empty()) L.ledgerPath = JoinPath(L.workDir, kLedgerFile);
  if (!L.centralConnection.empty()) {
    L.central = ForwarderFor(L.ledgerPath, L.centralConnection);
    L.log.Write("velmar-loader: the runs go on to the service center's ledger: " + MaskPassword(L.centralConnection) + "\n");
    // Known from the setting itself: said before the first run, while its log is open.
    if (PlainByChoice(L.centralConnection)) L.SayPlainCentral();
    // What an earlier start could not send goes now, before the first run.
    L.central->Kick(true);
  }
  const bool complete = CheckAndStageFirmware(L);
  if (s.cfg.ProgBoot == 1) s.shared.nbMin = 3;
  if (complete) {
    s.shared.portCom = 0;
    L.run().flag_mdbfs = 1;
  }
  return complete;
}

void CloseWorkFiles(Loader& L) {
  L.log.Close();
  DeleteStagedCopies(L);
  if (L.st.shared.portCom > 0) {
    L.com.CloseCom(L.st.shared.portCom);
    L.st.shared.portCom = 0;
  }
}

bool TickRunClock(Loader& L, double interval) {
  Shared& sh = L.st.shared;
  const bool stands = sh.flag_Reboot3T || sh.flag_Reboot4T || sh.asksWaiting > 0;
  const int minutes = sh.rep_m16C == 99 ? sh.nbMin2.load() : sh.nbMin.load();
  if (!stands) L.run().RapportDureeFlash = RunClock::SecondsPerPercent(minutes);
  RunProgress shown;
  bool changed = false;
  const bool counted = L.runClock.Tick(interval, minutes, sh.nbMin > 0, stands, &shown, &changed);
  if (changed) L.view->ClockStands(stands);
  if (counted) L.view->Progress(shown);
  return counted;
}

int LoaderMain(Loader& L) {
  LoaderState& s = L.st;
  PanelServices& ui = L.ui;
  s.ui.RepBuff = L.programDir;
  if (!L.folderHeldBy.empty() || !L.folderLockFailure.empty()) {
    // Another loader stages its files here, or may: say so and leave everything as it is.
    // The ini is only read, for the language of the message.
    ReadConfig(L);
    s.cfg.langue = ShownLanguage(s.cfg.langue);
    const std::string folder = L.heldFolder.empty() ? L.programDir : L.heldFolder;
    std::string text;
    if (!L.folderLockFailure.empty())
      text = std::string(L.T(Msg::VerrouImpossible)) + "\n" + L.folderLockFailure;
    else
      text = std::string(L.T(folder == L.programDir ? Msg::DossierOccupe : Msg::DossierTravailOccupe)) + " " +
             L.folderHeldBy + "\n" + folder;
    ui.MessagePopup(L.T(Msg::Erreur), text);
    return 1;
  }
  int panel = ui.LoadPanel(kResMainPanel);
  if (panel < 0) return panel;
  s.ui.panel1 = panel;
  InstallCallbacks(L);
  ui.DisplayPanel(panel);
  ui.SetWaitCursor(true);
  ui.ProcessDrawEvents();

  ReadStartSettings(L);
  ui.SetCtrlVal(panel, MAIN_LANG_FR + 2 * s.cfg.langue, 1.0);
  LangueAppli(L, panel, MAIN_LANG_FR + 2 * s.cfg.langue, EVENT_COMMIT);

  DimGroup(L, {MAIN_DATA_GROUP, MAIN_DATA_ERASE, MAIN_DATA_WRITE, MAIN_DATA_TITLE}, s.cfg.ProgData == 0);
  DimGroup(L, {MAIN_APPLI_GROUP, MAIN_APPLI_ERASE, MAIN_APPLI_WRITE, MAIN_APPLI_TITLE}, s.cfg.ProgAppli == 0);
  DimGroup(L, {MAIN_MEASURE_GROUP, MAIN_MEASURE_ERASE, MAIN_MEASURE_WRITE, MAIN_MEASURE_TITLE}, s.cfg.ProgM16C == 0);
  ui.SetDimmed(panel, MAIN_CLEANUP, false);
  ui.SetDimmed(panel, MAIN_UPGRADE, false);
  ui.DefaultCtrl(panel, MAIN_MESSAGE);
  s.shared.bit_warnin = 1;

  const bool complete = OpenWorkFiles(L);
  ui.SetWaitCursor(true);
  if (s.cfg.FirstInstall && !L.lane) InstallUsbDriver(L);

  if (complete) {
    s.ui.interv = ui.GetTimerInterval(panel, MAIN_TIMER);
    TradPanel(L);
    s.shared.bit_warnin = 1;
    ui.SetCtrlVal(panel, MAIN_MESSAGE, std::string(29, ' '));
    ui.SetWaitCursor(false);
    ui.RunUserInterface();
  }

  // The staged files and the log belong to the worker while it runs.
  L.JoinWorker();
  // No ini is made in a folder that held no release: the next start says again what is missing.
  if (!L.lane && !L.releaseMissing && !WriteConfig(L)) {
    // The window is about to go: say it now, where the technician still looks.
    std::string why = JoinPath(s.ui.RepBuff, "Velmar-loader.ini") + ": " + LastFileError();
    L.log.Write(std::string(L.T(Msg::Erreur)) + " : " + L.T(Msg::IniNonEcrit) + " " + why + "\n");
    ui.MessagePopup(L.T(Msg::Erreur), std::string(L.T(Msg::IniNonEcrit)) + "\n" + why);
  }
  CloseWorkFiles(L);
  ui.DiscardPanel(panel);
  return 0;
}

int Sortir(Loader& L, int panel, int event) {
  if (event != EVENT_CLOSE) return 0;
  LoaderState& s = L.st;
  if (panel == s.ui.panel1) {
    // Closing while the worker still writes would pull the port and the staged files
    // from under it: refused until it has ended.
    if (s.shared.ending != RunEnding::Completed && !L.workerRunning) {
      L.log.Close();
      L.ui.QuitUserInterface();
    } else if (L.LastRun()->report.Active() && !L.exitRefusalShown.exchange(true)) {
      // Refused, but never silently; once per run, as a front end may ask again and again.
      // Once the run has ended (its outcome said) the worker only ends, or says the last
      // popup before the program ends itself: refused without a word, nothing is under way.
      L.Status(std::string("\n") + L.T(Msg::MajEnCours) + "\n");
    }
  } else if (panel == s.ui.panel2 && s.ui.panel2 != 0) {
    L.ui.RemovePopup();
    L.ui.DiscardPanel(s.ui.panel2);
    s.ui.panel2 = 0;
  }
  return 0;
}

}  // namespace velmar
