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
void ShowRecoveryPopup(RunContext& R, const std::string& port, int serial) {
  const std::string who = "Velmar SN " + std::to_string(serial) + " (" + port + ")";
  const std::string text = std::string(R.T(Msg::BootloaderRecovery)) + "\n\n" + who;
  R.ask.Tell(R.T(Msg::MsgAttention), text);
}

// A run's start: its session is fresh (the last run's instrument may have been another one,
// on the same cable), and its log is open, whatever ended the run before.
void BeginRun(RunContext& R, const char* run) {
  R.session().report.Begin(run, R.steps(), R.cfg.idCodesApplied);
  // The log is the program's: a write it lost before this run is this run's loss too.
  if (std::string lost = R.log.Failure(); !lost.empty()) R.session().report.LogFailure(lost);
  R.shared.rep_m16C = 0;
  R.log.Reopen(R.place.logPath, std::string("\nLOG SEQUENCE FLASH Velmar\r==========================\r") + run + " " +
                                R.session().report.RunId() + "\n");
  // What was sent to look for an instrument already answering, before the run's section began.
  if (!R.session().probeLog.empty()) R.log.Write(R.session().probeLog);
  R.session().probeLog.clear();
  R.session().report.ChipPacing(PacingName(R.pacing));
  // Said only when it is not the protocol's own pacing: a default run's log stays as it was.
  if (R.pacing == Pacing::Status) R.log.Write("velmar-loader: the chips are paced by their status register\n");
  R.host.CentralAtRunStart();
}

// An ID code file that did not read whole: the chips would get codes nobody chose.
void RefuseWithoutIdCodes(RunContext& R) {
  BeginRun(R, "update");
  R.Phase("start");
  R.session().report.Problem(R.idCodesProblem);
  R.session().report.Fail(false);
  R.log.Write(std::string(R.T(Msg::Erreur)) + " : " + R.T(Msg::IdCodesIllisibles) + " " + R.idCodesProblem + "\n");
  R.ask.Tell(R.T(Msg::Erreur), std::string(R.T(Msg::IdCodesIllisibles)) + "\n" + R.idCodesProblem);
  R.host.EndRun(RunResult::Failed, "IdCodesIllisibles");  // the window stays
}

// The run cannot keep its report or its ledger line (a folder that cannot be written, a full
// disk): it is refused before anything is sent.
void RefuseUnkept(RunContext& R, const std::string& why) {
  R.session().report.Problem("the run's record cannot be written: " + why);
  R.session().report.Fail(false);
  R.log.Write(std::string(R.T(Msg::Erreur)) + " : " + R.T(Msg::WorkFolderUnwritable) + " " + why + "\n");
  R.ask.Tell(R.T(Msg::Erreur), std::string(R.T(Msg::WorkFolderUnwritable)) + "\n" + why);
  R.host.EndRun(RunResult::Failed, "WorkFolderUnwritable");
  R.view.Undone();
}

void CleanUp(RunContext& R) {
  R.view.Message(std::string(R.T(Msg::attente_1)) + " ");
  if (suppress_mdbfs(R) == CleanUpResult::MarkerLeft) {
    R.session().report.Fail(LineGone(R.link));
    R.view.Busy(false);
    door::ClosePort(R.link);
    R.ErrorPopup(Msg::AucunCOM);
    R.LogError(Msg::AucunCOM);
    R.host.EndRun(RunResult::Failed, "AucunCOM");
  } else {
    R.host.EndRun(RunResult::Completed, "RepairFin");
  }
  R.view.ProgramEnds();
  R.view.EndProgram();
}

}  // namespace

void RefuseUnnamed(RunContext& R) {
  const std::string text = std::string(R.T(Msg::SerialUnknownErased)) + ErasedSerials(R);
  R.session().refusal = "SerialUnknownErased";
  R.session().report.Problem("the instrument did not say its serial number while a record says a bootloader is erased");
  R.session().report.Fail(false);
  R.Status("\n" + text + "\n");
  R.log.Write(std::string(R.T(Msg::Erreur)) + " : " + text + "\n");
  R.ask.Tell(R.T(Msg::Erreur), text);
}

bool ActOnRecords(RunContext& R) {
  if (R.session().erasedRecords.empty()) return true;
  const std::optional<int> serial = R.session().report.Serial();
  if (!serial) {
    if (!AnyBootloaderErased(R)) return true;
    RefuseUnnamed(R);
    return false;
  }
  if (const ErasedInstrument* mine = ErasedRecordOf(R, *serial)) {
    if (mine->targets != R.session().leftErased) TakeLeftErased(R, mine->targets);
    SayLeftErased(R);
  }
  TellErasedElsewhere(R, /*popup=*/false);
  return true;
}

void Next(RunContext& R, bool afterInstruction) {
  BeginRun(R, R.session().flag_clean ? "clean-up" : "update");
  R.Phase(R.session().flag_clean ? "clean-up" : "preparation");
  // A run that cannot be kept on record does not begin: nothing would say what it did.
  std::string unkept, why;
  if (!R.host.WriteReport(&why)) unkept = R.place.reportPath + ": " + why;
  if (!R.host.LedgerStart() && unkept.empty()) unkept = R.place.ledgerPath + ": " + LastFileError();
  if (!unkept.empty()) {
    RefuseUnkept(R, unkept);
    return;
  }
  R.host.KeepAwake();
  // Demonstration firmware is judged before the first command: a real instrument gets nothing.
  if (const char* refused = DemoFirmwareRefused(R)) {
    R.session().report.Fail(false);
    R.view.Undone();
    R.host.EndRun(RunResult::Failed, refused);
    return;
  }
  if (afterInstruction) {
    // The instruction asks for the four-key start into the bootloader.
    if (R.pressKeys) R.pressKeys(Keys::Four);
    R.session().report.Restart(4, std::nullopt);  // judged by the probe that follows
  }
  R.view.Begun();
  if (std::string lost = R.log.Failure(); !lost.empty())
    R.Status(std::string(R.T(Msg::LogNonEcrit)) + " " + lost + "\n");  // said again for this run
  if (!R.session().flag_clean) {
    R.ask.Tell(R.T(Msg::MsgAttention), std::string(R.T(Msg::RecoAppli)) + "\n\n" + R.T(Msg::SecteurCouvercle));
    R.view.Startable(false);
  }
  if (R.shared.portCom == 0 && detection_COM(R) == Discovery::NoInstrument) {
    R.host.EndRun(RunResult::NoInstrument, R.session().said ? R.session().said : "AucunCOM");
    return;
  }
  if (R.shared.portCom <= 0) {
    // An instrument that answered but could not be prepared is a failed run.
    const char* outcome = R.session().refusal ? R.session().refusal : R.session().said ? R.session().said : "AucunCOM";
    R.host.EndRun(R.session().report.HasFailure() ? RunResult::Failed : RunResult::NoInstrument, outcome);
    R.view.Busy(false);
    if (R.session().refusal) {
      R.view.Undone();  // nothing was changed on the instrument: another run may be asked for
      return;
    }
    R.view.ProgramEnds();
    R.view.EndProgram();
    return;
  }
  R.Status("\n..........\n");
  if (R.session().flag_clean) {
    CleanUp(R);
    return;
  }
  R.clock.Wait(1.0);
  R.view.ClearMessage();
  R.view.Busy(false);
  LaunchWorker(R);
}

void LaunchWorker(RunContext& R) {
  R.view.Running();
  R.session().RapportDureeFlash = 60.0 * R.shared.nbMin / 100.0;
  R.host.StartWorker([&R] { EnvoiRS(R); });
}

RunStart AskToRun(RunContext& R, bool cleanUp) {
  R.session().flag_clean = cleanUp ? 1 : 0;
  R.session().erasedRecords = R.host.ErasedInstruments();
  // An instrument whose bootloader is erased still runs its shell; only a restart kills it.
  // While a record says one is, the instrument already answering names itself before any
  // popup asks for a restart (the instruction does, and the clean-up sends one).
  std::optional<AnsweringInstrument> up;
  if (AnyBootloaderErased(R)) {
    // The ini's bootloader selection stays for the next start until a bootloader is written.
    if (R.steps().ProgBoot) R.cfg.bootloaderLeftErased = true;
    up = LookForAnsweringInstrument(R);
  }
  const ErasedInstrument* mine = up && up->serial ? ErasedRecordOf(R, *up->serial) : nullptr;
  const bool recovery = mine && mine->Bootloader();
  if (recovery) R.session().flag_clean = 0;  // its bootloader first; a clean-up would restart it
  // The chips get the ID codes: a run that programs none needs no ID code file.
  if (!cleanUp && !recovery && !R.idCodesProblem.empty() && !R.steps().ProgBoot) {
    RefuseWithoutIdCodes(R);
    return RunStart::Refused;
  }
  if (up) {
    if (recovery) {
      ShowRecoveryPopup(R, up->port, *up->serial);
    } else if (!up->serial) {
      BeginRun(R, cleanUp ? "clean-up" : "update");
      R.Phase("start");
      R.session().report.Port(up->port);
      RefuseUnnamed(R);
      R.host.EndRun(RunResult::Failed, R.session().refusal);
      return RunStart::Refused;
    } else {
      TellErasedElsewhere(R, /*popup=*/true);
    }
    return RunStart::Now;  // it answers already: no instruction to start it
  }
  return R.shared.portCom != 0 ? RunStart::Now : RunStart::AfterInstruction;
}

void InstructionClosed(RunContext& R) {
  R.session().report.Begin(R.session().flag_clean ? "clean-up" : "update", R.steps(), R.cfg.idCodesApplied);
  R.Phase("start");
  R.host.EndRun(RunResult::Cancelled, "BranchUSB");
  R.session().flag_clean = 0;
}

Preparation Prepa_Transfert(RunContext& R) {
  if (door::CreateMarker(R.link, door::Marker::NoMdbfsd, 3.0, door::Logged::Yes) != ShellResult::Answered) return Preparation::Failed;
  R.session().flag_mdbfs = 1;
  door::CreateMarker(R.link, door::Marker::Production, 3.0, door::Logged::No);
  if (ModeBoot(R, 0) != ModeSwitch::Switched) return Preparation::Failed;
  R.clock.Wait(1.0);
  // Without the prompt the command itself stands for the answer: it names the field, so the
  // serial number is then said as unknown (0) below.
  const std::string buf = door::SerialNumber(R.link).value_or(instrument::kSerialQuery);
  if (buf.find("snum.val") != std::string::npos) {
    if (ReadField(buf, "snum.val=", &R.session().id.NumSerie) && R.session().id.NumSerie > 0) {
      const bool fresh = R.session().report.Serial() != R.session().id.NumSerie;
      R.session().report.SerialNumber(R.session().id.NumSerie);
      if (fresh) R.host.LedgerInstrument();
    }
    R.Status(std::string(R.T(Msg::ValSNum)) + " " + std::to_string(R.session().id.NumSerie) + " ");
    // An unread serial number (0) is no old instrument's: the M16C's identity, or the
    // technician, says the hardware version then.
    if (R.session().id.NumSerie >= 10000) {
      R.session().id.versM16C = 7;
    } else if (R.session().id.NumSerie > 0) {
      R.session().id.versM16C = 6;
      for (int i = 0; i < R.cfg.length_tab && i < kTabNumMax; ++i)
        if (R.cfg.tab_num[i] == R.session().id.NumSerie) R.session().id.versM16C = 7;
    }
  }
  return ActOnRecords(R) ? Preparation::Prepared : Preparation::Failed;
}

void UndoPreparation(RunContext& R) {
  if (R.shared.portCom <= 0 || LineGone(R.link)) return;
  door::RemoveMarker(R.link, door::Marker::NoMdbfsd);
  door::RemoveMarker(R.link, door::Marker::Production);
  R.log.Write("prod\r\n");
  ModeBoot(R, 1);
}

CleanUpResult suppress_mdbfs(RunContext& R) {
  CleanUpResult result = CleanUpResult::Sent;
  // The restart below is sent whatever happened: the record keeps the removal that failed.
  auto remove = [&](door::Marker marker) {
    if (door::RemoveMarker(R.link, marker) == ShellResult::Answered) return;
    if (result == CleanUpResult::Sent) R.session().report.Problem("no prompt after the marker removal");
    result = CleanUpResult::MarkerLeft;
  };
  remove(door::Marker::NoMdbfsd);
  remove(door::Marker::Production);
  R.view.Busy(true);
  R.clock.Wait(5.0);
  door::Shutdown(R.link, door::Logged::Yes);
  R.Status("..................\n");
  R.view.CleanUpSent();
  R.view.Redraw();
  if (result == CleanUpResult::Sent) R.ask.Tell("Clean-up", R.T(Msg::RepairFin));
  R.view.Busy(false);
  return result;
}

}  // namespace velmar
