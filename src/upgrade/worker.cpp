// The update worker: the sequence, the storage image writes and the three endings.
#include <cstdio>
#include <string>

#include "link/instrument.h"
#include "link/link.h"
#include "link/text.h"
#include "upgrade/phases.h"
#include "upgrade/upgrade.h"
#include "xmodem/xmodem.h"

namespace velmar {
namespace {

struct StorageImage {
  const char* erase;
  const char* write;
  std::optional<Lamp> eraseLamp;
  std::optional<Lamp> writeLamp;
  const char* file;
  bool logged;     // log line before each command, "ok" required after the erase
  const char* partition;
};

using namespace instrument;
const StorageImage kBootloader{kBootloaderPartition.erase, kBootloaderPartition.write, std::nullopt, std::nullopt,
                               kBootloaderRelease, false, kBootloaderPartition.device};
const StorageImage kData{kStoragePartition.erase, kStoragePartition.write, Lamp::DataErase,
                         Lamp::DataWrite, kStagedStorage, true, kStoragePartition.device};
const StorageImage kAppli{kApplicationPartition.erase, kApplicationPartition.write, Lamp::AppliErase,
                          Lamp::AppliWrite, kStagedApplication, true, kApplicationPartition.device};

// `erased`, when given, is set once the partition's erase was sent: from then on the
// partition may hold nothing whole.
bool WriteStorageImage(Loader& L, const StorageImage& im, bool* erased = nullptr) {
  std::string path = L.ImagePath(im.file);
  // What goes out is what the run checked before its first erase, read once: an image
  // that cannot be read, or that changed since, must not cost the instrument its partition.
  std::string bytes, digest;
  if (!ReadCheckedImage(L, im.file, &bytes, &digest)) return false;
  auto send = [&](const char* cmd, double timeout, int mode) {
    if (im.logged) L.log.Write(std::string(cmd) + "\n");
    return EnvoiCommande(L.link, cmd, timeout, mode) == ShellResult::Answered;
  };
  if (!send("stty -ixon\r", 1.0, kModeAnswer)) return false;
  if (im.eraseLamp) L.view->Light(*im.eraseLamp);
  std::optional<std::string> erase;
  const bool sent = EraseOnRecord(L, im.partition, [&] {
    if (erased) *erased = true;
    if (im.logged) L.log.Write(std::string(im.erase) + "\n");
    erase = ShellAnswer(L.link, im.erase, 500.0);
  });
  if (!sent || !erase) return false;
  // The bootloader's erase is judged by its prompt alone: an answer without "ok" must not
  // be taken for a failed erase of a partition that is already gone; the receiver's report
  // on the write judges it.
  if (im.logged && !SaysOk(*erase)) {
    L.run().report.Problem(std::string("the erase of ") + im.partition + " did not answer \"ok\"");
    return false;
  }
  if (!send("mkfifo /xm\r", 1.0, kModeAnswer)) return false;
  if (im.writeLamp) L.view->Light(*im.writeLamp);
  if (!send(im.write, 1.0, kModeAnswer)) return false;
  if (!send("xmodem -r -k /xm\r", 1.0, kModeStart)) return false;
  const int image = L.run().report.Image(path, im.partition, digest, bytes.size());
  std::string said;
  XModemResult r = SendXModem1kBytes(L.link, bytes, &said);
  if (r == XModemResult::Sent) {
    L.run().report.ImageDone(image);
    WrittenWhole(L, im.partition);
    return true;
  }
  L.run().report.Problem(std::string("XMODEM transfer to ") + im.partition + ": " + XModemError(r), said);
  return false;
}

// The shell's prompt after a carriage return: the instrument still listens.
bool ShellAnswers(Loader& L) {
  if (L.st.shared.portCom <= 0 || LineGone(L.link)) return false;
  L.com.FlushInQ(L.st.shared.portCom);
  L.com.ComWrtByte(L.st.shared.portCom, '\r');
  std::string text = ReadText(L.link, 100, '$', kReplyTimeout);
  L.log.Write(text);
  L.com.FlushInQ(L.st.shared.portCom);
  return Contains(text, instrument::kPrompt);
}

enum class BootWrite { Written, NotErased, Incomplete };

// An instrument restarted with an erased or half-written bootloader never starts again:
// once hdb was erased, the write is tried again while the shell answers, three tries a
// round, and the technician may ask for more rounds.
BootWrite WriteBootloader(Loader& L) {
  constexpr int kTries = 3;
  bool erased = false;
  for (;;) {
    for (int attempt = 0; attempt < kTries; ++attempt) {
      if (attempt > 0) {
        L.log.Write("\nbootloader write, try " + std::to_string(attempt + 1) + " of " + std::to_string(kTries) + "\n");
        if (!ShellAnswers(L)) break;
      }
      if (WriteStorageImage(L, kBootloader, &erased)) {
        L.st.cfg.bootloaderLeftErased = false;
        return BootWrite::Written;
      }
      if (!erased) return BootWrite::NotErased;
      if (LineGone(L.link)) break;
    }
    PopupButtons b;
    b.b1 = L.T(Msg::BoutonReessayer);
    b.b2 = L.T(Msg::BoutonArreter);
    b.active = 1;
    b.enter = 1;
    b.escape = 2;
    L.log.Write(std::string(L.T(Msg::Erreur)) + " : " + L.T(Msg::BootIncomplet) + "\n");
    if (L.ask->Choose(L.T(Msg::Erreur), L.T(Msg::BootIncomplet), b) != 1 || LineGone(L.link))
      return BootWrite::Incomplete;
  }
}

int AskBootloader(Loader& L) {
  PopupButtons b;
  b.b1 = L.T(Msg::MsgOui);
  b.b2 = L.T(Msg::MsgNon);
  b.active = 2;
  b.escape = 2;
  b.enter = 0;
  return L.ask->Choose(L.T(Msg::MsgAttention), L.T(Msg::AvertUtilBoot), b);
}

// Bootloader mode: production mode must come on, however many restarts it takes.
bool ProductionModeUntilItWorks(Loader& L) {
  LoaderState& s = L.st;
  while (ModeBoot(L, 1) != 0) {
    if (LineGone(L.link)) return false;
    if (!L.ask->Restart(RestartKind::ProductionMode)) {  // the interface is closing: never loop on a dead window
      L.run().report.Problem("the window closed while it asked for a restart");
      return false;
    }
    if (LineGone(L.link)) return false;  // no restart brings back a pulled cable
    if (L.pressKeys) L.pressKeys(Keys::Three);
    L.run().report.Restart(3, std::nullopt);  // judged by the next "prod"
    // What the restart printed is not the answer to the next "prod": judging it would take
    // the boot prompt for a production mode that may never have come on.
    L.com.FlushInQ(s.shared.portCom);
  }
  return true;
}

int Completion(Loader& L);
int FailureExit(Loader& L);
int CancelExit(Loader& L);
int RefusedExit(Loader& L, const char* outcomeKey);
int BootloaderIncompleteExit(Loader& L);

// The bootloader partition that an earlier run erased and never wrote whole, written now:
// the instrument is still powered (it answered its prompt), and nothing may restart it
// before the partition is whole, so no popup asks for a restart and no ending sends one.
int Recovery(Loader& L) {
  LoaderState& s = L.st;
  s.cfg.bootloaderLeftErased = true;  // until the write below is whole
  L.Phase("firmware check");
  if (const char* refused = CheckRunImages(L)) return RefusedExit(L, refused);
  L.Phase("production mode");
  if (ModeBoot(L, 1) != 0) {
    L.run().report.Problem("production mode did not come on: the bootloader partition stays erased");
    L.ErrorPopup(Msg::OpStop);
    L.LogError(Msg::OpStop);
    return BootloaderIncompleteExit(L);
  }
  L.Phase("bootloader");
  s.shared.nbMin = 1;
  if (WriteBootloader(L) != BootWrite::Written) return BootloaderIncompleteExit(L);
  return Completion(L);
}

int Sequence(Loader& L) {
  LoaderState& s = L.st;
  if (L.run().recovery) return Recovery(L);
  if (s.cfg.ProgBoot && AskBootloader(L) == 2) return CancelExit(L);
  L.Phase("firmware check");
  if (const char* refused = CheckRunImages(L)) return RefusedExit(L, refused);
  if (s.cfg.ProgBoot) {
    L.Phase("production mode");
    if (!ProductionModeUntilItWorks(L)) return FailureExit(L);
    if (AskBootloader(L) == 1) {
      L.Phase("bootloader");
      s.shared.nbMin = 1;
      switch (WriteBootloader(L)) {
        case BootWrite::Written: break;
        case BootWrite::NotErased: return FailureExit(L);
        case BootWrite::Incomplete: return BootloaderIncompleteExit(L);
      }
    }
    return Completion(L);
  }
  // Each step takes in the production-mode switch that follows it.
  L.Phase("m16c");
  if (ModeBoot(L, 1) != 0) return FailureExit(L);
  if (!M16CPhase(L)) return FailureExit(L);
  if (s.cfg.ProgData) L.Phase("data");
  if (s.cfg.ProgData && !WriteStorageImage(L, kData)) return FailureExit(L);
  if (ModeBoot(L, 1) != 0) return FailureExit(L);
  if (s.cfg.ProgAppli) L.Phase("application");
  if (s.cfg.ProgAppli && !WriteStorageImage(L, kAppli)) return FailureExit(L);
  if (ModeBoot(L, 1) != 0) return FailureExit(L);
  if (s.cfg.ProgR8C) L.Phase("r8c");
  if (s.cfg.ProgR8C && !R8CPhase(L)) return FailureExit(L);
  L.Phase("check");
  if (!FinalStep(L)) return FailureExit(L);
  return Completion(L);
}

int Completion(Loader& L) {
  LoaderState& s = L.st;
  L.Phase("completion");
  if (s.cfg.ProgR8C == 0 && L.run().flag_mdbfs == 1) {
    if (LogAndSend(L.link, "rm /etc/.no_mdbfsd\r", 1.0, kModeAnswer) != ShellResult::Answered) return FailureExit(L);
    L.run().flag_mdbfs = 0;
  }
  L.com.ComWrtByte(s.shared.portCom, '\r');
  // The prompt that answers this return must not pass for the answer of what follows,
  // nor for the restart that follows that.
  ReadText(L.link, 100, '$', 1.0);
  L.com.FlushInQ(s.shared.portCom);
  L.view->Busy(false);
  if (s.cfg.ProgR8C == 0) {
    if (LogAndSend(L.link, "rm /etc/.prod\r", 1.0, kModeAnswer) != ShellResult::Answered) return FailureExit(L);
    if (Reboot3T(L) != 0) {
      if (Reboot3T(L) != 0) {
        L.run().report.Problem("the instrument did not come back after two three-key restarts");
        return FailureExit(L);
      }
      L.clock.Wait(5.0);
      L.clock.Wait(5.0);
    }
  }
  if (L.run().flag_mdbfs == 1) {
    LogAndSend(L.link, "rm /etc/.no_mdbfsd\r", 1.0, kModeAnswer);
    L.clock.Wait(0.5);
  }
  ModeBoot(L, 0);
  L.log.Close();
  L.view->Busy(true);
  L.clock.Wait(5.0);
  L.com.CloseCom(s.shared.portCom);
  s.shared.portCom = 0;
  s.shared.bit_warnin = 1;
  L.view->Message(std::string(29, ' '));
  L.EndRun(RunResult::Completed, "OpFin");
  L.clock.Wait(1.0);
  PopupButtons b;
  b.b1 = L.T(Msg::BoutonFin);
  b.active = 1;
  b.enter = 1;
  L.ask->Choose(L.T(Msg::procedure), L.T(Msg::OpFin), b);
  L.view->ProgramEnds();
  return 0;
}

// The port given up and the run recorded as failed, the window left open.
int EndFailed(Loader& L, const char* outcomeKey) {
  LoaderState& s = L.st;
  L.com.CloseCom(s.shared.portCom);
  s.shared.portCom = 0;
  L.view->Busy(false);
  L.EndRun(RunResult::Failed, outcomeKey);
  return 0;
}

int FailureExit(Loader& L) {
  L.run().report.Fail(LineGone(L.link));
  if (L.run().flag_mdbfs == 1) {
    LogAndSend(L.link, "rm /etc/.no_mdbfsd\r", 1.0, kModeAnswer);
    L.clock.Wait(0.5);
  }
  LogAndSend(L.link, "rm /etc/.prod\r", 1.0, kModeAnswer);
  L.ErrorPopup(Msg::OpStop);
  L.LogError(Msg::OpStop);
  L.log.Write("shutdown -r\r\n");
  L.log.Close();
  EnvoiCommande(L.link, "shutdown -r\r", 1.0, kModeAnswer);
  return EndFailed(L, "OpStop");
}

int UndoneExit(Loader& L, RunResult result, const char* outcomeKey);

// The firmware check refused an image: nothing was erased, so the preparation is undone
// and the instrument stays as it was; the refusal was already said.
int RefusedExit(Loader& L, const char* outcomeKey) {
  L.run().report.Fail(LineGone(L.link));
  return UndoneExit(L, RunResult::Failed, outcomeKey);
}

// The bootloader partition was erased and not written whole: a restart would brick the
// instrument, so none is sent or asked for; the markers go, the instrument stays on. The
// technician is told what keeps it alive and how the next run writes it.
int BootloaderIncompleteExit(Loader& L) {
  LoaderState& s = L.st;
  s.cfg.bootloaderLeftErased = true;
  L.run().report.Fail(LineGone(L.link));
  L.run().report.Incomplete(kBootloader.partition);
  if (!LineGone(L.link)) {
    if (L.run().flag_mdbfs == 1) LogAndSend(L.link, "rm /etc/.no_mdbfsd\r", 1.0, kModeAnswer);
    LogAndSend(L.link, "rm /etc/.prod\r", 1.0, kModeAnswer);
  }
  const std::string said = std::string(L.T(Msg::BootIncompleteEnd)) + "\n" + L.RerunHow();
  L.Status("\n" + said + "\n");
  L.log.Write(std::string(L.T(Msg::Erreur)) + " : " + said + "\n");
  L.ask->Tell(L.T(Msg::Erreur), said);
  L.log.Close();
  return EndFailed(L, "BootIncomplet");
}

int CancelExit(Loader& L) { return UndoneExit(L, RunResult::Cancelled, "AvertUtilBoot"); }

// An ending that changed nothing on the instrument: the preparation is undone and the
// buttons are back for another try.
int UndoneExit(Loader& L, RunResult result, const char* outcomeKey) {
  LoaderState& s = L.st;
  UndoPreparation(L);
  L.com.CloseCom(s.shared.portCom);
  s.shared.portCom = 0;
  L.view->Undone();
  L.log.Close();
  L.EndRun(result, outcomeKey);
  return 0;
}

}  // namespace

int EstimateMinutes(const LoaderState& s) {
  return 16 * s.cfg.ProgData + 5 * s.cfg.ProgAppli + 5 * s.cfg.ProgM16C + 2 * s.cfg.ProgR8C + 6;
}

int EnvoiRS(Loader& L) {
  Sequence(L);
  return 0;
}

}  // namespace velmar
