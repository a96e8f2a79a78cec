// The update worker: the sequence, the storage image writes and the three endings.
#include <cstdio>
#include <string>

#include "instrument/door.h"
#include "link/text.h"
#include "upgrade/phases.h"
#include "upgrade/upgrade.h"
#include "xmodem/xmodem.h"

namespace velmar {
namespace {

struct StorageImage {
  const instrument::Partition& partition;
  std::optional<Lamp> eraseLamp;
  std::optional<Lamp> writeLamp;
  const char* file;
  bool logged;     // log line before each command, "ok" required after the erase
};

using namespace instrument;
const StorageImage kBootloader{kBootloaderPartition, std::nullopt, std::nullopt, kBootloaderRelease, false};
const StorageImage kData{kStoragePartition, Lamp::DataErase, Lamp::DataWrite, kStagedStorage, true};
const StorageImage kAppli{kApplicationPartition, Lamp::AppliErase, Lamp::AppliWrite, kStagedApplication, true};

// `erased`, when given, is set once the partition's erase was sent: from then on the
// partition may hold nothing whole.
bool WriteStorageImage(RunContext& R, const StorageImage& im, bool* erased = nullptr) {
  std::string path = R.ImagePath(im.file);
  // What goes out is what the run checked before its first erase, read once: an image
  // that cannot be read, or that changed since, must not cost the instrument its partition.
  std::string bytes, digest;
  if (!ReadCheckedImage(R, im.file, &bytes, &digest)) return false;
  const door::Logged logged = im.logged ? door::Logged::Yes : door::Logged::No;
  const char* partition = im.partition.device;
  if (!door::FlowControlOff(R.link, logged)) return false;
  if (im.eraseLamp) R.view.Light(*im.eraseLamp);
  StepRecorder recorder(R);
  const door::Erase erase = door::ErasePartition(R.link, recorder, im.partition, logged);
  if (erase.sent && erased) *erased = true;
  if (!erase.sent || !erase.answer) return false;
  // The bootloader's erase is judged by its prompt alone: an answer without "ok" must not
  // be taken for a failed erase of a partition that is already gone; the receiver's report
  // on the write judges it.
  if (im.logged && !SaysOk(*erase.answer)) {
    R.session().report.Problem(std::string("the erase of ") + partition + " did not answer \"ok\"");
    return false;
  }
  if (!door::MakeReceiverFifo(R.link, logged)) return false;
  if (im.writeLamp) R.view.Light(*im.writeLamp);
  if (!door::StartWrite(R.link, im.partition, logged)) return false;
  if (!door::StartReceiver(R.link, logged)) return false;
  const int image = R.session().report.Image(path, partition, digest, bytes.size());
  std::string said;
  XModemResult r = door::SendImage(R.link, bytes, &said);
  if (r == XModemResult::Sent) {
    R.session().report.ImageDone(image);
    WrittenWhole(R, partition);
    return true;
  }
  if (r == XModemResult::ReportNotOk) {
    // The image reached the instrument corrupt: said where the technician looks, in the
    // receiver's own words, and not as a receiver that stayed silent.
    const std::string corrupt = std::string(R.T(Msg::ImageReceivedCorrupt)) + " " + partition + " (" + said + ")\n";
    R.Status("\n" + corrupt);
    R.log.Write("\n" + corrupt);  // after the receiver's report, which ends on the prompt
  }
  R.session().report.Problem(std::string("XMODEM transfer to ") + partition + ": " + XModemError(r), said);
  return false;
}

// The shell's prompt after a carriage return: the instrument still listens.
bool ShellAnswers(RunContext& R) {
  if (R.shared.portCom <= 0 || LineGone(R.link)) return false;
  door::FlushInput(R.link);
  const std::string text = door::Return(R.link, 100, kReplyTimeout);
  R.log.Write(text);
  door::FlushInput(R.link);
  return Contains(text, instrument::kPrompt);
}

enum class BootWrite { Written, NotErased, Incomplete };

// An instrument restarted with an erased or half-written bootloader never starts again:
// once hdb was erased, the write is tried again while the shell answers, three tries a
// round, and the technician may ask for more rounds.
BootWrite WriteBootloader(RunContext& R) {
  constexpr int kTries = 3;
  bool erased = false;
  for (;;) {
    for (int attempt = 0; attempt < kTries; ++attempt) {
      if (attempt > 0) {
        R.log.Write("\nbootloader write, try " + std::to_string(attempt + 1) + " of " + std::to_string(kTries) + "\n");
        if (!ShellAnswers(R)) break;
      }
      if (WriteStorageImage(R, kBootloader, &erased)) {
        R.cfg.bootloaderLeftErased = false;
        return BootWrite::Written;
      }
      if (!erased) return BootWrite::NotErased;
      if (LineGone(R.link)) break;
    }
    PopupButtons b;
    b.b1 = R.T(Msg::BoutonReessayer);
    b.b2 = R.T(Msg::BoutonArreter);
    b.active = 1;
    b.enter = 1;
    b.escape = 2;
    R.log.Write(std::string(R.T(Msg::Erreur)) + " : " + R.T(Msg::BootIncomplet) + "\n");
    if (R.ask.Choose(R.T(Msg::Erreur), R.T(Msg::BootIncomplet), b) != 1 || LineGone(R.link))
      return BootWrite::Incomplete;
  }
}

int AskBootloader(RunContext& R) {
  PopupButtons b;
  b.b1 = R.T(Msg::MsgOui);
  b.b2 = R.T(Msg::MsgNon);
  b.active = 2;
  b.escape = 2;
  b.enter = 0;
  return R.ask.Choose(R.T(Msg::MsgAttention), R.T(Msg::AvertUtilBoot), b);
}

// Bootloader mode: production mode must come on, however many restarts it takes.
bool ProductionModeUntilItWorks(RunContext& R) {
  while (ModeBoot(R, 1) != ModeSwitch::Switched) {
    if (LineGone(R.link)) return false;
    if (!R.ask.Restart(RestartKind::ProductionMode)) {  // the interface is closing: never loop on a dead window
      R.session().report.Problem("the window closed while it asked for a restart");
      return false;
    }
    if (LineGone(R.link)) return false;  // no restart brings back a pulled cable
    if (R.pressKeys) R.pressKeys(Keys::Three);
    R.session().report.Restart(3, std::nullopt);  // judged by the next "prod"
    // What the restart printed is not the answer to the next "prod": judging it would take
    // the boot prompt for a production mode that may never have come on.
    door::FlushInput(R.link);
  }
  return true;
}

RunOutcome Completion(RunContext& R);
RunOutcome FailureExit(RunContext& R);
RunOutcome CancelExit(RunContext& R);
RunOutcome RefusedExit(RunContext& R, const char* outcomeKey);
RunOutcome BootloaderIncompleteExit(RunContext& R);

// The bootloader partition that an earlier run erased and never wrote whole, written now:
// the instrument is still powered (it answered its prompt), and nothing may restart it
// before the partition is whole, so no popup asks for a restart and no ending sends one.
RunOutcome Recovery(RunContext& R) {
  R.cfg.bootloaderLeftErased = true;  // until the write below is whole
  R.Phase("firmware check");
  if (const char* refused = CheckRunImages(R)) return RefusedExit(R, refused);
  R.Phase("production mode");
  if (ModeBoot(R, 1) != ModeSwitch::Switched) {
    R.session().report.Problem("production mode did not come on: the bootloader partition stays erased");
    R.ErrorPopup(Msg::OpStop);
    R.LogError(Msg::OpStop);
    return BootloaderIncompleteExit(R);
  }
  R.Phase("bootloader");
  R.shared.nbMin = 1;
  if (WriteBootloader(R) != BootWrite::Written) return BootloaderIncompleteExit(R);
  return Completion(R);
}

RunOutcome Sequence(RunContext& R) {
  if (R.session().recovery) return Recovery(R);
  if (R.steps().ProgBoot && AskBootloader(R) == 2) return CancelExit(R);
  R.Phase("firmware check");
  if (const char* refused = CheckRunImages(R)) return RefusedExit(R, refused);
  if (R.steps().ProgBoot) {
    R.Phase("production mode");
    if (!ProductionModeUntilItWorks(R)) return FailureExit(R);
    if (AskBootloader(R) == 1) {
      R.Phase("bootloader");
      R.shared.nbMin = 1;
      switch (WriteBootloader(R)) {
        case BootWrite::Written: break;
        case BootWrite::NotErased: return FailureExit(R);
        case BootWrite::Incomplete: return BootloaderIncompleteExit(R);
      }
    }
    return Completion(R);
  }
  // Each step takes in the production-mode switch that follows it.
  R.Phase("m16c");
  if (ModeBoot(R, 1) != ModeSwitch::Switched) return FailureExit(R);
  if (M16CPhase(R) == PhaseEnd::Failed) return FailureExit(R);
  if (R.steps().ProgData) R.Phase("data");
  if (R.steps().ProgData && !WriteStorageImage(R, kData)) return FailureExit(R);
  if (ModeBoot(R, 1) != ModeSwitch::Switched) return FailureExit(R);
  if (R.steps().ProgAppli) R.Phase("application");
  if (R.steps().ProgAppli && !WriteStorageImage(R, kAppli)) return FailureExit(R);
  if (ModeBoot(R, 1) != ModeSwitch::Switched) return FailureExit(R);
  if (R.steps().ProgR8C) R.Phase("r8c");
  if (R.steps().ProgR8C && R8CPhase(R) == PhaseEnd::Failed) return FailureExit(R);
  R.Phase("check");
  if (FinalStep(R) == PhaseEnd::Failed) return FailureExit(R);
  return Completion(R);
}

RunOutcome Completion(RunContext& R) {
  R.Phase("completion");
  if (R.steps().ProgR8C == 0 && R.session().flag_mdbfs == 1) {
    if (door::RemoveMarker(R.link, door::Marker::NoMdbfsd) != ShellResult::Answered) return FailureExit(R);
    R.session().flag_mdbfs = 0;
  }
  // The prompt that answers this return must not pass for the answer of what follows,
  // nor for the restart that follows that.
  door::Return(R.link, 100, 1.0);
  door::FlushInput(R.link);
  R.view.Busy(false);
  if (R.steps().ProgR8C == 0) {
    if (door::RemoveMarker(R.link, door::Marker::Production) != ShellResult::Answered) return FailureExit(R);
    if (Reboot3T(R) != RestartResult::Back) {
      if (Reboot3T(R) != RestartResult::Back) {
        R.session().report.Problem("the instrument did not come back after two three-key restarts");
        return FailureExit(R);
      }
      R.clock.Wait(5.0);
      R.clock.Wait(5.0);
    }
  }
  if (R.session().flag_mdbfs == 1) {
    door::RemoveMarker(R.link, door::Marker::NoMdbfsd);
    R.clock.Wait(0.5);
  }
  ModeBoot(R, 0);
  R.log.Close();
  R.view.Busy(true);
  R.clock.Wait(5.0);
  door::ClosePort(R.link);
  R.shared.bit_warnin = 1;
  R.view.Message(std::string(29, ' '));
  const RunOutcome outcome = R.host.EndRun(RunResult::Completed, "OpFin");
  R.clock.Wait(1.0);
  PopupButtons b;
  b.b1 = R.T(Msg::BoutonFin);
  b.active = 1;
  b.enter = 1;
  R.ask.Choose(R.T(Msg::procedure), R.T(Msg::OpFin), b);
  R.view.ProgramEnds();
  return outcome;
}

// The port given up and the run recorded as failed, the window left open.
RunOutcome EndFailed(RunContext& R, const char* outcomeKey) {
  door::ClosePort(R.link);
  R.view.Busy(false);
  return R.host.EndRun(RunResult::Failed, outcomeKey);
}

RunOutcome FailureExit(RunContext& R) {
  R.session().report.Fail(LineGone(R.link));
  if (R.session().flag_mdbfs == 1) {
    door::RemoveMarker(R.link, door::Marker::NoMdbfsd);
    R.clock.Wait(0.5);
  }
  door::RemoveMarker(R.link, door::Marker::Production);
  R.ErrorPopup(Msg::OpStop);
  R.LogError(Msg::OpStop);
  // The log ends with the restart's command: what the instrument answers is not kept.
  R.log.Write(std::string(door::kShutdown) + "\n");
  R.log.Close();
  door::Shutdown(R.link, door::Logged::No);
  return EndFailed(R, "OpStop");
}

RunOutcome UndoneExit(RunContext& R, RunResult result, const char* outcomeKey);

// The firmware check refused an image: nothing was erased, so the preparation is undone
// and the instrument stays as it was; the refusal was already said.
RunOutcome RefusedExit(RunContext& R, const char* outcomeKey) {
  R.session().report.Fail(LineGone(R.link));
  return UndoneExit(R, RunResult::Failed, outcomeKey);
}

// The bootloader partition was erased and not written whole: a restart would brick the
// instrument, so none is sent or asked for; the markers go, the instrument stays on. The
// technician is told what keeps it alive and how the next run writes it.
RunOutcome BootloaderIncompleteExit(RunContext& R) {
  R.cfg.bootloaderLeftErased = true;
  R.session().report.Fail(LineGone(R.link));
  R.session().report.Incomplete(kBootloader.partition.device);
  if (!LineGone(R.link)) {
    if (R.session().flag_mdbfs == 1) door::RemoveMarker(R.link, door::Marker::NoMdbfsd);
    door::RemoveMarker(R.link, door::Marker::Production);
  }
  const std::string said = std::string(R.T(Msg::BootIncompleteEnd)) + "\n" + R.RerunHow();
  R.Status("\n" + said + "\n");
  R.log.Write(std::string(R.T(Msg::Erreur)) + " : " + said + "\n");
  R.ask.Tell(R.T(Msg::Erreur), said);
  R.log.Close();
  return EndFailed(R, "BootIncomplet");
}

RunOutcome CancelExit(RunContext& R) { return UndoneExit(R, RunResult::Cancelled, "AvertUtilBoot"); }

// An ending that changed nothing on the instrument: the preparation is undone and the
// buttons are back for another try.
RunOutcome UndoneExit(RunContext& R, RunResult result, const char* outcomeKey) {
  UndoPreparation(R);
  door::ClosePort(R.link);
  R.view.Undone();
  R.log.Close();
  return R.host.EndRun(result, outcomeKey);
}

}  // namespace

int EstimateMinutes(const RunSteps& s) {
  return 16 * s.ProgData + 5 * s.ProgAppli + 5 * s.ProgM16C + 2 * s.ProgR8C + 6;
}

RunOutcome EnvoiRS(RunContext& R) { return Sequence(R); }

}  // namespace velmar
