// Upgrade and clean-up buttons, the Next button, the timer, and the worker's launch.
#include <cstdio>
#include <string>

#include "link/link.h"
#include "link/text.h"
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

// An ID code file that did not read whole: the chips would get codes nobody chose.
void RefuseWithoutIdCodes(Loader& L) {
  L.report.Begin("update", L.st);
  L.report.Step("start");
  L.report.Problem(L.idCodesProblem);
  L.report.Fail(false);
  L.log.Write(std::string(L.T(Msg::Erreur)) + " : " + L.T(Msg::IdCodesIllisibles) + " " + L.idCodesProblem + "\n");
  L.ui.MessagePopup(L.T(Msg::Erreur), std::string(L.T(Msg::IdCodesIllisibles)) + "\n" + L.idCodesProblem);
  L.EndRun(RunResult::Failed, "IdCodesIllisibles");
  L.st.shared.finTrans = 1;  // this run has ended; the window stays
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
  s.shared.EnvoiActif = 0;
  s.shared.finTrans = 1;
  s.shared.finAppli = 1;
  L.ui.QuitUserInterface();
}

void Next(Loader& L, bool fromPopup) {
  LoaderState& s = L.st;
  PanelServices& ui = L.ui;
  const int p = s.ui.panel1;
  L.report.Begin(s.run.flag_clean ? "clean-up" : "update", s);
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
  if (std::string lost = L.log.Failure(); !lost.empty())
    L.Status(std::string(L.T(Msg::LogNonEcrit)) + " " + lost + "\n");  // said again for this run
  if (!s.run.flag_clean) {
    ui.MessagePopup(L.T(Msg::MsgAttention), std::string(L.T(Msg::RecoAppli)) + "\n\n" + L.T(Msg::SecteurCouvercle));
    ui.SetDimmed(p, MAIN_UPGRADE, true);
    ui.SetDimmed(p, MAIN_CLEANUP, true);
  }
  if (s.shared.portCom == 0 && detection_COM(L) == -1) {
    L.EndRun(RunResult::NoInstrument, "AucunCOM");
    return;
  }
  if (s.shared.portCom <= 0) {
    // An instrument that answered but could not be prepared is a failed run.
    L.EndRun(L.report.HasFailure() ? RunResult::Failed : RunResult::NoInstrument, "AucunCOM");
    ui.SetWaitCursor(false);
    s.shared.EnvoiActif = 0;
    s.shared.finTrans = 1;
    s.shared.finAppli = 1;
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
  s.shared.finTrans = 0;
  s.shared.EnvoiActif = 0;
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
  if (s.shared.finTrans) {
    ui.SetWaitCursor(false);
    if (s.shared.EnvoiActif == 1) {
      ui.SetCtrlVal(p, MAIN_PROGRESS, 100.0);
      ui.SetLabel(p, MAIN_PROGRESS, "100 %");
      ui.SetFillColor(p, MAIN_PROGRESS, kGreen);
    }
    if (s.shared.finAppli) ui.QuitUserInterface();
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
    if (control == MAIN_UPGRADE && !L.idCodesProblem.empty()) {
      RefuseWithoutIdCodes(L);
      return 0;
    }
    if (control == MAIN_UPGRADE || control == MAIN_CLEANUP) {
      // Set either way: an earlier clean-up whose popup was closed must not turn this
      // update into a clean-up.
      s.run.flag_clean = control == MAIN_CLEANUP ? 1 : 0;
      if (s.shared.portCom != 0)
        Next(L, false);
      else
        ShowInstructionPopup(L);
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
  s.shared.finTrans = 1;
  s.shared.finAppli = 0;
  s.shared.EnvoiActif = 0;
  L.ui.SetWaitCursor(false);
  return result;
}

}  // namespace velmar
