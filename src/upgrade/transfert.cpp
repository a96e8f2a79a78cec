// Upgrade and clean-up buttons, the Next button, the timer, and the worker's launch.
#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <vector>
#include <string>

#include "link/instrument.h"
#include "link/link.h"
#include "link/text.h"
#include "ui/run_panels.h"
#include "upgrade/upgrade.h"

namespace velmar {
namespace {

constexpr unsigned kRed = 0xFF0000;
constexpr unsigned kGreen = 0x00FF00;

int CloseInstructionPopup(Loader& L, int panel, int event);

void ShowInstructionPopup(Loader& L) {
  LoaderState& s = L.st;
  OsVersion v = L.osVersion();
  if (v.major < 3) {
    L.ErrorPopup(Msg::BadOS);
    L.LogError(Msg::BadOS);
    return;
  }
  if (s.cfg.FirstInstall == 1 && v.major == 5 && v.minor == 0) {
    std::string text = std::string(L.T(Msg::DriverUSB)) + s.ui.RepBuff;
    L.ui.MessagePopup(L.T(Msg::MsgAttention), text);
    L.log.Write(text + "\n");
  }
  s.ui.panel2 = LoadRestartPopup(L, kResInstructionPopup, Msg::BranchUSB);
  L.ui.InstallCtrlCallback(s.ui.panel2, POPUP_NEXT,
                           [&L](int p, int c, int e) { return Transfert(L, p, c, e); });
  L.ui.InstallPanelCallback(s.ui.panel2, [&L](int p, int e) { return CloseInstructionPopup(L, p, e); });
  L.ui.InstallPopup(s.ui.panel2);
}

// The instruction popup closed instead of Next (its close box, Escape, or the end of a
// script's input): the run the button asked for did not happen, and the record says so.
int CloseInstructionPopup(Loader& L, int panel, int event) {
  LoaderState& s = L.st;
  if (event == EVENT_CLOSE && panel == s.ui.panel2 && s.ui.panel2 != 0) {
    L.report.Begin(s.run.flag_clean ? "clean-up" : "update", s);
    L.report.Step("start");
    L.EndRun(RunResult::Cancelled, "BranchUSB");
    s.run.flag_clean = 0;
  }
  return Sortir(L, panel, event);
}

// The node of the Velmar adapter discovery will probe first, found without sending anything.
std::string CandidatePort(Loader& L) {
  for (const UsbSerialDevice& d : L.devices.List())
    if (Contains(d.description, "Velmar") && !d.node.empty()) return d.node;
  return "";
}

// The run takes other steps than the ini's; the ini's come back when it ends.
void TakeSteps(Loader& L, std::array<int, 5> steps) {
  Settings& c = L.st.cfg;
  if (!L.st.run.iniSteps) L.st.run.iniSteps = std::array<int, 5>{c.ProgData, c.ProgAppli, c.ProgM16C, c.ProgR8C, c.ProgBoot};
  c.ProgData = steps[0], c.ProgAppli = steps[1], c.ProgM16C = steps[2], c.ProgR8C = steps[3], c.ProgBoot = steps[4];
}

// What the ledger says an earlier run left erased on this instrument: the bootloader makes
// this run a recovery (no restart before it is written whole); any other partition or chip
// is written by this run. Said in the status box and the log once the run has begun.
void TakeLeftErased(Loader& L, const std::vector<std::string>& erased) {
  LoaderState& s = L.st;
  s.run.leftErased = erased;
  if (std::find(erased.begin(), erased.end(), instrument::kBootloaderPartition.device) != erased.end()) {
    s.run.recovery = true;
    s.run.flag_clean = 0;
    s.cfg.bootloaderLeftErased = true;  // until this run writes it whole
    TakeSteps(L, {0, 0, 0, 0, 1});
    L.report.Steps(s);
    return;
  }
  if (s.cfg.ProgBoot || s.run.flag_clean) return;  // neither writes them: they are only said
  std::array<int, 5> steps{s.cfg.ProgData, s.cfg.ProgAppli, s.cfg.ProgM16C, s.cfg.ProgR8C, s.cfg.ProgBoot};
  for (const std::string& target : erased) {
    if (target == instrument::kStoragePartition.device) steps[0] = 1;
    if (target == instrument::kApplicationPartition.device) steps[1] = 1;
    if (target == "M16C") steps[2] = 1;  // the M16C phase runs in every update
    if (target == "R8C") steps[3] = 1;
  }
  if (steps != std::array<int, 5>{s.cfg.ProgData, s.cfg.ProgAppli, s.cfg.ProgM16C, s.cfg.ProgR8C, s.cfg.ProgBoot}) {
    TakeSteps(L, steps);
    L.report.Steps(s);
  }
}

void SayLeftErased(Loader& L) {
  const LoaderState& s = L.st;
  std::string said;
  if (s.run.recovery) {
    said = std::string("\n") + L.T(Msg::BootloaderRecovery) + "\n";
  } else {
    for (const std::string& target : s.run.leftErased)
      said += std::string("\n") + L.T(Msg::PartitionLeftErased) + " " + target + "\n";
  }
  if (said.empty()) return;
  L.Status(said);
  L.log.Write(said);
}

// The recovery's popup instead of the instruction to restart the instrument: it names the
// instrument as the ledger knows it.
void ShowRecoveryPopup(Loader& L, const std::string& port, std::optional<int> serial) {
  std::string who = "Velmar";
  if (serial) who += " SN " + std::to_string(*serial);
  who += " (" + port + ")";
  const std::string text = std::string(L.T(Msg::BootloaderRecovery)) + "\n\n" + who;
  L.ui.MessagePopup(L.T(Msg::MsgAttention), text);
}

// A run's start: it knows nothing of the instrument yet (the last run's may have been
// another one, on the same cable), and its log is open, whatever ended the run before.
void BeginRun(Loader& L, const char* run) {
  LoaderState& s = L.st;
  L.report.Begin(run, s);
  s.id = Identity{};
  s.shared.rep_m16C = 0;
  s.run.reponse.clear();
  s.run.firsthex = 0;
  L.checkedImages.clear();
  L.log.Reopen(L.LogPath(), std::string("\nLOG SEQUENCE FLASH Velmar\r==========================\r") + run + " " +
                                L.report.RunId() + "\n");
  L.report.ChipPacing(PacingName(L.pacing));
  // Said only when it is not the protocol's own pacing: a default run's log stays as it was.
  if (L.pacing == Pacing::Status) L.log.Write("velmar-loader: the chips are paced by their status register\n");
  L.CentralAtRunStart();
}

// An ID code file that did not read whole: the chips would get codes nobody chose.
void RefuseWithoutIdCodes(Loader& L) {
  BeginRun(L, "update");
  L.report.Step("start");
  L.report.Problem(L.idCodesProblem);
  L.report.Fail(false);
  L.log.Write(std::string(L.T(Msg::Erreur)) + " : " + L.T(Msg::IdCodesIllisibles) + " " + L.idCodesProblem + "\n");
  L.ui.MessagePopup(L.T(Msg::Erreur), std::string(L.T(Msg::IdCodesIllisibles)) + "\n" + L.idCodesProblem);
  L.EndRun(RunResult::Failed, "IdCodesIllisibles");  // the window stays
}

void CleanUp(Loader& L) {
  LoaderState& s = L.st;
  L.ui.SetCtrlVal(s.ui.panel1, MAIN_MESSAGE, std::string(L.T(Msg::attente_1)) + " ");
  if (suppress_mdbfs(L) == -1) {
    L.report.Fail(LineGone(L.link));
    L.ui.SetWaitCursor(false);
    L.com.CloseCom(s.shared.portCom);
    s.shared.portCom = 0;
    L.ErrorPopup(Msg::AucunCOM);
    L.LogError(Msg::AucunCOM);
    L.EndRun(RunResult::Failed, "AucunCOM");
  } else {
    L.EndRun(RunResult::Completed, "RepairFin");
  }
  L.view->ProgramEnds();
  L.ui.QuitUserInterface();
}

void Next(Loader& L, bool fromPopup) {
  LoaderState& s = L.st;
  PanelServices& ui = L.ui;
  const int p = s.ui.panel1;
  BeginRun(L, s.run.flag_clean ? "clean-up" : "update");
  L.report.Step(s.run.flag_clean ? "clean-up" : "preparation");
  L.WriteReport();
  L.LedgerStart();
  L.KeepAwake();
  if (fromPopup) {
    Sortir(L, s.ui.panel2, EVENT_CLOSE);
    // The instruction asks for the four-key start into the bootloader.
    if (L.pressKeys) L.pressKeys(Keys::Four);
    L.report.Restart(4, std::nullopt);  // judged by the probe that follows
  }
  ui.SetActivePanel(p);
  ui.SetCtrlVal(p, MAIN_PROGRESS, 0.0);
  ui.SetLabel(p, MAIN_PROGRESS, "0 %");
  ui.SetCtrlVal(p, MAIN_ELAPSED, "00:00");
  ui.ResetTextBox(p, MAIN_STATUS, "");
  SayLeftErased(L);
  if (std::string lost = L.log.Failure(); !lost.empty())
    L.Status(std::string(L.T(Msg::LogNonEcrit)) + " " + lost + "\n");  // said again for this run
  if (!s.run.flag_clean) {
    ui.MessagePopup(L.T(Msg::MsgAttention), std::string(L.T(Msg::RecoAppli)) + "\n\n" + L.T(Msg::SecteurCouvercle));
    ui.SetDimmed(p, MAIN_UPGRADE, true);
    ui.SetDimmed(p, MAIN_CLEANUP, true);
  }
  if (s.shared.portCom == 0 && detection_COM(L) == -1) {
    if (s.run.recovery) {
      L.report.Problem("the instrument whose bootloader was left erased does not answer");
      L.report.Fail(false);
      L.EndRun(RunResult::Failed, "FactoryRecovery");
    } else {
      L.EndRun(RunResult::NoInstrument, "AucunCOM");
    }
    return;
  }
  if (s.shared.portCom <= 0) {
    // An instrument that answered but could not be prepared is a failed run.
    L.EndRun(L.report.HasFailure() ? RunResult::Failed : RunResult::NoInstrument, "AucunCOM");
    ui.SetWaitCursor(false);
    L.view->ProgramEnds();
    ui.QuitUserInterface();
    return;
  }
  L.Status("\n..........\n");
  if (s.run.flag_clean) {
    CleanUp(L);
    return;
  }
  L.clock.Wait(1.0);
  ui.DefaultCtrl(p, MAIN_MESSAGE);
  ui.SetWaitCursor(false);
  LaunchWorker(L);
}

}  // namespace

void LaunchWorker(Loader& L) {
  LoaderState& s = L.st;
  PanelServices& ui = L.ui;
  const int p = s.ui.panel1;
  s.shared.ending = RunEnding::None;
  ui.ResetTimer();
  ui.SetTimerEnabled(p, MAIN_TIMER, true);
  ui.SetTextColor(p, MAIN_ELAPSED, kRed);
  ui.SetTextBold(p, MAIN_ELAPSED, true);
  ui.SetFillColor(p, MAIN_PROGRESS, kRed);
  ui.SetDimmed(p, MAIN_UPGRADE, true);
  ui.SetDimmed(p, MAIN_CLEANUP, true);
  L.chrono = 0;
  s.run.RapportDureeFlash = 60.0 * s.shared.nbMin / 100.0;
  L.JoinWorker();
  L.exitRefusalShown = false;
  L.workerRunning = true;
  L.worker = std::thread([&L] {
    EnvoiRS(L);
    L.workerRunning = false;
  });
}

void TimerTick(Loader& L) {
  LoaderState& s = L.st;
  PanelServices& ui = L.ui;
  const int p = s.ui.panel1;
  if (const RunEnding ending = s.shared.ending; ending != RunEnding::None) {
    ui.SetWaitCursor(false);
    if (ending == RunEnding::Completed) {
      ui.SetCtrlVal(p, MAIN_PROGRESS, 100.0);
      ui.SetLabel(p, MAIN_PROGRESS, "100 %");
      ui.SetFillColor(p, MAIN_PROGRESS, kGreen);
    }
    if (s.shared.programEnds) ui.QuitUserInterface();
    return;
  }
  if (!s.shared.flag_Reboot3T && !s.shared.flag_Reboot4T) {
    int minutes = s.shared.rep_m16C == 99 ? s.shared.nbMin2.load() : s.shared.nbMin.load();
    s.run.RapportDureeFlash = 60.0 * minutes / 100.0;
    if (s.shared.nbMin > 0) {
      L.chrono += static_cast<int>(s.ui.interv);
      char elapsed[32];
      std::snprintf(elapsed, sizeof elapsed, "%02d:%02d", L.chrono / 60, L.chrono % 60);
      ui.SetCtrlVal(p, MAIN_ELAPSED, elapsed);
      // A zero estimate has no rate; showing 100 % at the start would be a lie.
      double pct = s.run.RapportDureeFlash > 0 ? L.chrono / s.run.RapportDureeFlash : 0.0;
      if (pct > 100.0) pct = 100.0;
      ui.SetCtrlVal(p, MAIN_PROGRESS, pct);
      ui.SetLabel(p, MAIN_PROGRESS, std::to_string(static_cast<int>(pct)) + " %");
    }
  }
  if (s.shared.bit_warnin == 1) {
    s.shared.bit_warnin = 0;
    ui.SetCtrlVal(p, MAIN_MESSAGE, std::string(L.T(Msg::avert)) + " ");
  } else {
    s.shared.bit_warnin = 1;
    ui.SetCtrlVal(p, MAIN_MESSAGE, std::string(28, ' ') + " ");
  }
}

int Transfert(Loader& L, int panel, int control, int event) {
  LoaderState& s = L.st;
  if (panel == s.ui.panel1) {
    if (control == MAIN_TIMER) {
      if (event == EVENT_TIMER_TICK) TimerTick(L);
      return 0;
    }
    if (event != EVENT_COMMIT) return 0;
    if (control == MAIN_UPGRADE || control == MAIN_CLEANUP) {
      // Set either way: an earlier clean-up whose popup was closed must not turn this
      // update into a clean-up.
      s.run.flag_clean = control == MAIN_CLEANUP ? 1 : 0;
      s.run.recovery = false;
      s.run.leftErased.clear();
      // What an earlier run on this port left erased, known before anything is sent: an
      // instrument whose bootloader is erased must not be restarted (the instruction popup
      // asks for that, the clean-up sends it), so its bootloader is written first.
      const std::string port = CandidatePort(L);
      if (!port.empty()) TakeLeftErased(L, L.LeftErasedOn(port, std::nullopt));
      // The chips get the ID codes: a run that programs none needs no ID code file.
      if (control == MAIN_UPGRADE && !L.idCodesProblem.empty() && !s.cfg.ProgBoot) {
        RefuseWithoutIdCodes(L);
        return 0;
      }
      if (s.run.recovery) {
        ShowRecoveryPopup(L, port, L.LastSerialOn(port));
        Next(L, false);
      } else if (s.shared.portCom != 0) {
        Next(L, false);
      } else {
        ShowInstructionPopup(L);
      }
    } else if (control == MAIN_EXIT) {
      Sortir(L, s.ui.panel1, EVENT_CLOSE);
    }
  } else if (panel == s.ui.panel2 && control == POPUP_NEXT && event == EVENT_COMMIT) {
    Next(L, true);
  }
  return 0;
}

int Prepa_Transfert(Loader& L) {
  LoaderState& s = L.st;
  if (LogAndSend(L.link, "touch /etc/.no_mdbfsd\r", 3.0, kModeAnswer) != 0) return -1;
  s.run.flag_mdbfs = 1;
  EnvoiCommande(L.link, "touch /etc/.prod\r", 3.0, kModeAnswer);
  if (ModeBoot(L, 0) != 0) return -1;
  L.clock.Wait(1.0);
  std::string buf = "btb -f /usr/share/btb/.fsetup snum.val\r";
  EnvoiCommande(L.link, buf, 3.0, 100, 0, 1, kModeAnswer);
  if (buf.find("snum.val") != std::string::npos) {
    if (ReadField(buf, "snum.val=", &s.id.NumSerie)) {
      const bool fresh = L.report.Serial() != s.id.NumSerie;
      L.report.SerialNumber(s.id.NumSerie);
      if (fresh) L.LedgerInstrument();
      // What an earlier run left erased on this instrument, wherever it was plugged then.
      if (!s.run.recovery && s.id.NumSerie > 0) {
        std::vector<std::string> erased = L.LeftErasedOn("", s.id.NumSerie);
        if (!erased.empty() && erased != s.run.leftErased) {
          TakeLeftErased(L, erased);
          SayLeftErased(L);
        }
      }
    }
    L.Status(std::string(L.T(Msg::ValSNum)) + " " + std::to_string(s.id.NumSerie) + " ");
    if (s.id.NumSerie >= 10000) {
      s.id.versM16C = 7;
    } else {
      s.id.versM16C = 6;
      for (int i = 0; i < s.cfg.length_tab && i < kTabNumMax; ++i)
        if (s.cfg.tab_num[i] == s.id.NumSerie) s.id.versM16C = 7;
    }
  }
  return 0;
}

void UndoPreparation(Loader& L) {
  LoaderState& s = L.st;
  if (s.shared.portCom <= 0 || LineGone(L.link)) return;
  LogAndSend(L.link, "rm /etc/.no_mdbfsd\r", 1.0, kModeAnswer);
  LogAndSend(L.link, "rm /etc/.prod\r", 1.0, kModeAnswer);
  L.log.Write("prod\r\n");
  ModeBoot(L, 1);
}

int suppress_mdbfs(Loader& L) {
  LoaderState& s = L.st;
  int result = 0;
  // The restart below is sent whatever happened: the record keeps the removal that failed.
  auto remove = [&](const char* command) {
    if (LogAndSend(L.link, command, 1.0, kModeAnswer) == 0) return;
    if (result == 0) L.report.Problem("no prompt after the marker removal");
    result = -1;
  };
  remove("rm /etc/.no_mdbfsd\r");
  s.run.firstpass = 1;
  remove("rm /etc/.prod\r");
  s.run.firstpass = 0;
  L.ui.SetWaitCursor(true);
  L.clock.Wait(5.0);
  LogAndSend(L.link, "shutdown -r\r", 1.0, kModeAnswer);
  L.Status("..................\n");
  L.ui.SetDimmed(s.ui.panel1, MAIN_CLEANUP, true);
  L.ui.ProcessDrawEvents();
  if (result == 0) L.ui.MessagePopup("Clean-up", L.T(Msg::RepairFin));
  L.ui.SetWaitCursor(false);
  return result;
}

}  // namespace velmar
