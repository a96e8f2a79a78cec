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

// The recovery's popup instead of the instruction to restart the instrument: it names the
// instrument as it named itself.
void ShowRecoveryPopup(Loader& L, const std::string& port, int serial) {
  const std::string who = "Velmar SN " + std::to_string(serial) + " (" + port + ")";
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
  // What was sent to look for an instrument already answering, before the run's section began.
  if (!L.run().probeLog.empty()) L.log.Write(L.run().probeLog);
  L.run().probeLog.clear();
  L.run().report.ChipPacing(PacingName(L.pacing));
  // Said only when it is not the protocol's own pacing: a default run's log stays as it was.
  if (L.pacing == Pacing::Status) L.log.Write("velmar-loader: the chips are paced by their status register\n");
  L.CentralAtRunStart();
}

// An ID code file that did not read whole: the chips would get codes nobody chose.
void RefuseWithoutIdCodes(Loader& L) {
  BeginRun(L, "update");
  L.Phase("start");
  L.run().report.Problem(L.idCodesProblem);
  L.run().report.Fail(false);
  L.log.Write(std::string(L.T(Msg::Erreur)) + " : " + L.T(Msg::IdCodesIllisibles) + " " + L.idCodesProblem + "\n");
  L.ask->Tell(L.T(Msg::Erreur), std::string(L.T(Msg::IdCodesIllisibles)) + "\n" + L.idCodesProblem);
  L.EndRun(RunResult::Failed, "IdCodesIllisibles");  // the window stays
}

// The run cannot keep its report or its ledger line (a folder that cannot be written, a full
// disk): it is refused before anything is sent.
void RefuseUnkept(Loader& L, const std::string& why) {
  L.run().report.Problem("the run's record cannot be written: " + why);
  L.run().report.Fail(false);
  L.log.Write(std::string(L.T(Msg::Erreur)) + " : " + L.T(Msg::WorkFolderUnwritable) + " " + why + "\n");
  L.ask->Tell(L.T(Msg::Erreur), std::string(L.T(Msg::WorkFolderUnwritable)) + "\n" + why);
  L.EndRun(RunResult::Failed, "WorkFolderUnwritable");
  L.view->Undone();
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

void RefuseUnnamed(Loader& L) {
  const std::string text = std::string(L.T(Msg::SerialUnknownErased)) + ErasedSerials(L);
  L.run().refusal = "SerialUnknownErased";
  L.run().report.Problem("the instrument did not say its serial number while a record says a bootloader is erased");
  L.run().report.Fail(false);
  L.Status("\n" + text + "\n");
  L.log.Write(std::string(L.T(Msg::Erreur)) + " : " + text + "\n");
  L.ask->Tell(L.T(Msg::Erreur), text);
}

bool ActOnRecords(Loader& L) {
  if (L.run().erasedRecords.empty()) return true;
  const std::optional<int> serial = L.run().report.Serial();
  if (!serial) {
    if (!AnyBootloaderErased(L)) return true;
    RefuseUnnamed(L);
    return false;
  }
  if (const ErasedInstrument* mine = ErasedRecordOf(L, *serial)) {
    if (mine->targets != L.run().leftErased) TakeLeftErased(L, mine->targets);
    SayLeftErased(L);
  }
  TellErasedElsewhere(L, /*popup=*/false);
  return true;
}

void Next(Loader& L, bool afterInstruction) {
  LoaderState& s = L.st;
  BeginRun(L, L.run().flag_clean ? "clean-up" : "update");
  L.Phase(L.run().flag_clean ? "clean-up" : "preparation");
  // A run that cannot be kept on record does not begin: nothing would say what it did.
  std::string unkept, why;
  if (!L.WriteReport(&why)) unkept = L.reportPath + ": " + why;
  if (!L.LedgerStart() && unkept.empty()) unkept = L.ledgerPath + ": " + LastFileError();
  if (!unkept.empty()) {
    RefuseUnkept(L, unkept);
    return;
  }
  L.KeepAwake();
  // Demonstration firmware is judged before the first command: a real instrument gets nothing.
  if (const char* refused = DemoFirmwareRefused(L)) {
    L.run().report.Fail(false);
    L.view->Undone();
    L.EndRun(RunResult::Failed, refused);
    return;
  }
  if (afterInstruction) {
    // The instruction asks for the four-key start into the bootloader.
    if (L.pressKeys) L.pressKeys(Keys::Four);
    L.run().report.Restart(4, std::nullopt);  // judged by the probe that follows
  }
  L.view->Begun();
  if (std::string lost = L.log.Failure(); !lost.empty())
    L.Status(std::string(L.T(Msg::LogNonEcrit)) + " " + lost + "\n");  // said again for this run
  if (!L.run().flag_clean) {
    L.ask->Tell(L.T(Msg::MsgAttention), std::string(L.T(Msg::RecoAppli)) + "\n\n" + L.T(Msg::SecteurCouvercle));
    L.view->Startable(false);
  }
  if (s.shared.portCom == 0 && detection_COM(L) == -1) {
    L.EndRun(RunResult::NoInstrument, L.run().said ? L.run().said : "AucunCOM");
    return;
  }
  if (s.shared.portCom <= 0) {
    // An instrument that answered but could not be prepared is a failed run.
    const char* outcome = L.run().refusal ? L.run().refusal : L.run().said ? L.run().said : "AucunCOM";
    L.EndRun(L.run().report.HasFailure() ? RunResult::Failed : RunResult::NoInstrument, outcome);
    L.view->Busy(false);
    if (L.run().refusal) {
      L.view->Undone();  // nothing was changed on the instrument: another run may be asked for
      return;
    }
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
  L.runClock.Start();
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
  L.run().erasedRecords = L.ErasedInstruments();
  // An instrument whose bootloader is erased still runs its shell; only a restart kills it.
  // While a record says one is, the instrument already answering names itself before any
  // popup asks for a restart (the instruction does, and the clean-up sends one).
  std::optional<AnsweringInstrument> up;
  if (AnyBootloaderErased(L)) {
    // The ini's bootloader selection stays for the next start until a bootloader is written.
    if (s.cfg.ProgBoot) s.cfg.bootloaderLeftErased = true;
    up = LookForAnsweringInstrument(L);
  }
  const ErasedInstrument* mine = up && up->serial ? ErasedRecordOf(L, *up->serial) : nullptr;
  const bool recovery = mine && mine->Bootloader();
  if (recovery) L.run().flag_clean = 0;  // its bootloader first; a clean-up would restart it
  // The chips get the ID codes: a run that programs none needs no ID code file.
  if (!cleanUp && !recovery && !L.idCodesProblem.empty() && !s.cfg.ProgBoot) {
    RefuseWithoutIdCodes(L);
    return RunStart::Refused;
  }
  if (up) {
    if (recovery) {
      ShowRecoveryPopup(L, up->port, *up->serial);
    } else if (!up->serial) {
      BeginRun(L, cleanUp ? "clean-up" : "update");
      L.Phase("start");
      L.run().report.Port(up->port);
      RefuseUnnamed(L);
      L.EndRun(RunResult::Failed, L.run().refusal);
      return RunStart::Refused;
    } else {
      TellErasedElsewhere(L, /*popup=*/true);
    }
    return RunStart::Now;  // it answers already: no instruction to start it
  }
  return s.shared.portCom != 0 ? RunStart::Now : RunStart::AfterInstruction;
}

void InstructionClosed(Loader& L) {
  LoaderState& s = L.st;
  L.run().report.Begin(L.run().flag_clean ? "clean-up" : "update", s);
  L.Phase("start");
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
  const std::string command = instrument::kSerialQuery;
  // Without the prompt the command itself stands for the answer: it names the field, so the
  // serial number is then said as unknown (0) below.
  const std::string buf = ShellAnswer(L.link, command, 3.0).value_or(command);
  if (buf.find("snum.val") != std::string::npos) {
    if (ReadField(buf, "snum.val=", &L.run().id.NumSerie) && L.run().id.NumSerie > 0) {
      const bool fresh = L.run().report.Serial() != L.run().id.NumSerie;
      L.run().report.SerialNumber(L.run().id.NumSerie);
      if (fresh) L.LedgerInstrument();
    }
    L.Status(std::string(L.T(Msg::ValSNum)) + " " + std::to_string(L.run().id.NumSerie) + " ");
    // An unread serial number (0) is no old instrument's: the M16C's identity, or the
    // technician, says the hardware version then.
    if (L.run().id.NumSerie >= 10000) {
      L.run().id.versM16C = 7;
    } else if (L.run().id.NumSerie > 0) {
      L.run().id.versM16C = 6;
      for (int i = 0; i < s.cfg.length_tab && i < kTabNumMax; ++i)
        if (s.cfg.tab_num[i] == L.run().id.NumSerie) L.run().id.versM16C = 7;
    }
  }
  return ActOnRecords(L) ? 0 : -1;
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
