// A run's start: what the Upgrade or Clean-up button leads to, the preparation, the clean-up
// and the worker's launch.
#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <vector>
#include <string>

#include "link/instrument.h"
#include "link/link.h"
#include "link/text.h"
#include "upgrade/upgrade.h"

namespace velmar {
namespace {

// The node of the Velmar adapter discovery will probe first, found without sending anything.
std::string CandidatePort(Loader& L) {
  for (const UsbSerialDevice& d : L.devices.List())
    if (Contains(d.description, "Velmar") && !d.node.empty()) return d.node;
  return "";
}

// The run takes other steps than the ini's; the ini's come back when it ends.
void TakeSteps(Loader& L, std::array<int, 5> steps) {
  Settings& c = L.st.cfg;
  if (!L.run().iniSteps) L.run().iniSteps = std::array<int, 5>{c.ProgData, c.ProgAppli, c.ProgM16C, c.ProgR8C, c.ProgBoot};
  c.ProgData = steps[0], c.ProgAppli = steps[1], c.ProgM16C = steps[2], c.ProgR8C = steps[3], c.ProgBoot = steps[4];
}

// What the ledger says an earlier run left erased on this instrument: the bootloader makes
// this run a recovery (no restart before it is written whole); any other partition or chip
// is written by this run. Said in the status box and the log once the run has begun.
void TakeLeftErased(Loader& L, const std::vector<std::string>& erased) {
  LoaderState& s = L.st;
  L.run().leftErased = erased;
  if (std::find(erased.begin(), erased.end(), instrument::kBootloaderPartition.device) != erased.end()) {
    L.run().recovery = true;
    L.run().flag_clean = 0;
    s.cfg.bootloaderLeftErased = true;  // until this run writes it whole
    TakeSteps(L, {0, 0, 0, 0, 1});
    L.run().report.Steps(s);
    return;
  }
  if (s.cfg.ProgBoot || L.run().flag_clean) return;  // neither writes them: they are only said
  std::array<int, 5> steps{s.cfg.ProgData, s.cfg.ProgAppli, s.cfg.ProgM16C, s.cfg.ProgR8C, s.cfg.ProgBoot};
  for (const std::string& target : erased) {
    if (target == instrument::kStoragePartition.device) steps[0] = 1;
    if (target == instrument::kApplicationPartition.device) steps[1] = 1;
    if (target == "M16C") steps[2] = 1;  // the M16C phase runs in every update
    if (target == "R8C") steps[3] = 1;
  }
  if (steps != std::array<int, 5>{s.cfg.ProgData, s.cfg.ProgAppli, s.cfg.ProgM16C, s.cfg.ProgR8C, s.cfg.ProgBoot}) {
    TakeSteps(L, steps);
    L.run().report.Steps(s);
  }
}

void SayLeftErased(Loader& L) {
  std::string said;
  if (L.run().recovery) {
    said = std::string("\n") + L.T(Msg::BootloaderRecovery) + "\n";
  } else {
    for (const std::string& target : L.run().leftErased)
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
  L.ask->Tell(L.T(Msg::MsgAttention), text);
}

// A run's start: its session is fresh (the last run's instrument may have been another one,
// on the same cable), and its log is open, whatever ended the run before.
void BeginRun(Loader& L, const char* run) {
  LoaderState& s = L.st;
  L.run().report.Begin(run, s);
  // The log is the program's: a write it lost before this run is this run's loss too.
  if (std::string lost = L.log.Failure(); !lost.empty()) L.run().report.LogFailure(lost);
  s.shared.rep_m16C = 0;
  L.log.Reopen(L.LogPath(), std::string("\nLOG SEQUENCE FLASH Velmar\r==========================\r") + run + " " +
                                L.run().report.RunId() + "\n");
  L.run().report.ChipPacing(PacingName(L.pacing));
  // Said only when it is not the protocol's own pacing: a default run's log stays as it was.
  if (L.pacing == Pacing::Status) L.log.Write("velmar-loader: the chips are paced by their status register\n");
  L.CentralAtRunStart();
}

// An ID code file that did not read whole: the chips would get codes nobody chose.
void RefuseWithoutIdCodes(Loader& L) {
  BeginRun(L, "update");
  L.run().report.Step("start");
  L.run().report.Problem(L.idCodesProblem);
  L.run().report.Fail(false);
  L.log.Write(std::string(L.T(Msg::Erreur)) + " : " + L.T(Msg::IdCodesIllisibles) + " " + L.idCodesProblem + "\n");
  L.ask->Tell(L.T(Msg::Erreur), std::string(L.T(Msg::IdCodesIllisibles)) + "\n" + L.idCodesProblem);
  L.EndRun(RunResult::Failed, "IdCodesIllisibles");  // the window stays
}

void CleanUp(Loader& L) {
  LoaderState& s = L.st;
  L.view->Message(std::string(L.T(Msg::attente_1)) + " ");
  if (suppress_mdbfs(L) == -1) {
    L.run().report.Fail(LineGone(L.link));
    L.view->Busy(false);
    L.com.CloseCom(s.shared.portCom);
    s.shared.portCom = 0;
    L.ErrorPopup(Msg::AucunCOM);
    L.LogError(Msg::AucunCOM);
    L.EndRun(RunResult::Failed, "AucunCOM");
  } else {
    L.EndRun(RunResult::Completed, "RepairFin");
  }
  L.view->ProgramEnds();
  L.view->EndProgram();
}

}  // namespace

void Next(Loader& L, bool afterInstruction) {
  LoaderState& s = L.st;
  BeginRun(L, L.run().flag_clean ? "clean-up" : "update");
  L.run().report.Step(L.run().flag_clean ? "clean-up" : "preparation");
  L.WriteReport();
  L.LedgerStart();
  L.KeepAwake();
  if (afterInstruction) {
    // The instruction asks for the four-key start into the bootloader.
    if (L.pressKeys) L.pressKeys(Keys::Four);
    L.run().report.Restart(4, std::nullopt);  // judged by the probe that follows
  }
  L.view->Begun();
  SayLeftErased(L);
  if (std::string lost = L.log.Failure(); !lost.empty())
    L.Status(std::string(L.T(Msg::LogNonEcrit)) + " " + lost + "\n");  // said again for this run
  if (!L.run().flag_clean) {
    L.ask->Tell(L.T(Msg::MsgAttention), std::string(L.T(Msg::RecoAppli)) + "\n\n" + L.T(Msg::SecteurCouvercle));
    L.view->Startable(false);
  }
  if (s.shared.portCom == 0 && detection_COM(L) == -1) {
    if (L.run().recovery) {
      L.run().report.Problem("the instrument whose bootloader was left erased does not answer");
      L.run().report.Fail(false);
      L.EndRun(RunResult::Failed, "FactoryRecovery");
    } else {
      L.EndRun(RunResult::NoInstrument, "AucunCOM");
    }
    return;
  }
  if (s.shared.portCom <= 0) {
    // An instrument that answered but could not be prepared is a failed run.
    L.EndRun(L.run().report.HasFailure() ? RunResult::Failed : RunResult::NoInstrument, "AucunCOM");
    L.view->Busy(false);
    L.view->ProgramEnds();
    L.view->EndProgram();
    return;
  }
  L.Status("\n..........\n");
  if (L.run().flag_clean) {
    CleanUp(L);
    return;
  }
  L.clock.Wait(1.0);
  L.view->ClearMessage();
  L.view->Busy(false);
  LaunchWorker(L);
}

void LaunchWorker(Loader& L) {
  LoaderState& s = L.st;
  L.view->Running();
  L.chrono = 0;
  L.run().RapportDureeFlash = 60.0 * s.shared.nbMin / 100.0;
  L.JoinWorker();
  L.exitRefusalShown = false;
  L.workerRunning = true;
  L.worker = std::thread([&L] {
    EnvoiRS(L);
    L.workerRunning = false;
  });
}

RunStart AskToRun(Loader& L, bool cleanUp) {
  LoaderState& s = L.st;
  L.NewSession();
  L.run().flag_clean = cleanUp ? 1 : 0;
  // What an earlier run on this port left erased, known before anything is sent: an
  // instrument whose bootloader is erased must not be restarted (the instruction popup asks
  // for that, the clean-up sends it), so its bootloader is written first.
  const std::string port = CandidatePort(L);
  if (!port.empty()) TakeLeftErased(L, L.LeftErasedOn(port, std::nullopt));
  // The chips get the ID codes: a run that programs none needs no ID code file.
  if (!cleanUp && !L.idCodesProblem.empty() && !s.cfg.ProgBoot) {
    RefuseWithoutIdCodes(L);
    return RunStart::Refused;
  }
  if (L.run().recovery) {
    ShowRecoveryPopup(L, port, L.LastSerialOn(port));
    return RunStart::Now;
  }
  return s.shared.portCom != 0 ? RunStart::Now : RunStart::AfterInstruction;
}

void InstructionClosed(Loader& L) {
  LoaderState& s = L.st;
  L.run().report.Begin(L.run().flag_clean ? "clean-up" : "update", s);
  L.run().report.Step("start");
  L.EndRun(RunResult::Cancelled, "BranchUSB");
  L.run().flag_clean = 0;
}

int Prepa_Transfert(Loader& L) {
  LoaderState& s = L.st;
  if (LogAndSend(L.link, "touch /etc/.no_mdbfsd\r", 3.0, kModeAnswer) != ShellResult::Answered) return -1;
  L.run().flag_mdbfs = 1;
  EnvoiCommande(L.link, "touch /etc/.prod\r", 3.0, kModeAnswer);
  if (ModeBoot(L, 0) != 0) return -1;
  L.clock.Wait(1.0);
  const std::string command = "btb -f /usr/share/btb/.fsetup snum.val\r";
  // Without the prompt the command itself stands for the answer: it names the field, so the
  // serial number is then said as unknown (0) below.
  const std::string buf = ShellAnswer(L.link, command, 3.0).value_or(command);
  if (buf.find("snum.val") != std::string::npos) {
    if (ReadField(buf, "snum.val=", &L.run().id.NumSerie)) {
      const bool fresh = L.run().report.Serial() != L.run().id.NumSerie;
      L.run().report.SerialNumber(L.run().id.NumSerie);
      if (fresh) L.LedgerInstrument();
      // What an earlier run left erased on this instrument, wherever it was plugged then.
      if (!L.run().recovery && L.run().id.NumSerie > 0) {
        std::vector<std::string> erased = L.LeftErasedOn("", L.run().id.NumSerie);
        if (!erased.empty() && erased != L.run().leftErased) {
          TakeLeftErased(L, erased);
          SayLeftErased(L);
        }
      }
    }
    L.Status(std::string(L.T(Msg::ValSNum)) + " " + std::to_string(L.run().id.NumSerie) + " ");
    if (L.run().id.NumSerie >= 10000) {
      L.run().id.versM16C = 7;
    } else {
      L.run().id.versM16C = 6;
      for (int i = 0; i < s.cfg.length_tab && i < kTabNumMax; ++i)
        if (s.cfg.tab_num[i] == L.run().id.NumSerie) L.run().id.versM16C = 7;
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
  int result = 0;
  // The restart below is sent whatever happened: the record keeps the removal that failed.
  auto remove = [&](const char* command) {
    if (LogAndSend(L.link, command, 1.0, kModeAnswer) == ShellResult::Answered) return;
    if (result == 0) L.run().report.Problem("no prompt after the marker removal");
    result = -1;
  };
  remove("rm /etc/.no_mdbfsd\r");
  remove("rm /etc/.prod\r");
  L.view->Busy(true);
  L.clock.Wait(5.0);
  LogAndSend(L.link, "shutdown -r\r", 1.0, kModeAnswer);
  L.Status("..................\n");
  L.view->CleanUpSent();
  L.view->Redraw();
  if (result == 0) L.ask->Tell("Clean-up", L.T(Msg::RepairFin));
  L.view->Busy(false);
  return result;
}

}  // namespace velmar
