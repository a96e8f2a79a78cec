// Finding the instrument among the USB serial devices and opening its port.
#include <cstdint>
#include <iostream>

#include "instrument/door.h"
#include "link/text.h"
#include "upgrade/upgrade.h"

namespace velmar {
namespace {

// No instrument answered. While a record says a bootloader is erased, the instrument may be
// that one: it is told to stay on, never the usual advice to switch it off and on.
void SayNoInstrument(RunContext& R) {
  R.session().said = AnyBootloaderErased(R) ? "ErasedNotFound" : "AucunCOM";
  if (!AnyBootloaderErased(R)) {
    R.ErrorPopup(Msg::AucunCOM);
    R.LogError(Msg::AucunCOM);
    return;
  }
  const std::string text = std::string(R.T(Msg::ErasedNotFound)) + ErasedSerials(R);
  R.ask.Tell(R.T(Msg::Erreur), text);
  R.log.Write(std::string(R.T(Msg::Erreur)) + " : " + text + "\n");
}

// `prepared`: the preparation began on this port, so what it changed is undone; a port
// that never opened had nothing sent to it, and the log must not say otherwise.
void PortFailure(RunContext& R, bool prepared) {
  R.view.Busy(false);
  if (prepared && R.shared.portCom > 0 && !R.session().flag_clean) UndoPreparation(R);
  if (R.shared.portCom > 0) door::ClosePort(R.link);
  R.shared.portCom = 0;
  if (R.session().refusal) return;  // said already, in its own words
  SayNoInstrument(R);
}

// A clean-up restarts the instrument: while a record says something was left erased, the
// instrument names itself first. The one on record gets its recovery instead, or is said.
bool IdentifyBeforeCleanUp(RunContext& R) {
  std::string said;
  const std::optional<int> serial = ReadSerialNumber(R, &said);
  R.log.Write(said);
  if (serial) {
    R.session().id.NumSerie = *serial;
    R.session().report.SerialNumber(*serial);
    R.host.LedgerInstrument();
    const ErasedInstrument* mine = ErasedRecordOf(R, *serial);
    if (mine && mine->Bootloader()) {
      R.session().flag_clean = 0;
      return Prepa_Transfert(R) == Preparation::Prepared;
    }
  }
  return ActOnRecords(R);
}

}  // namespace

Discovery detection_COM(RunContext& R) {
  R.view.Busy(true);
  auto devices = R.devices.List();
  if (devices.empty()) {
    R.shared.portCom = 0;
    R.view.Busy(false);
    SayNoInstrument(R);
    return Discovery::NoInstrument;
  }
  bool answered = false, silent = false, generic = false, velmar = false;
  for (const UsbSerialDevice& dev : devices) {
    // Once an instrument answered (and was prepared) it is the one: a later entry must
    // not clear its port or open another.
    if (answered) break;
    if (Contains(dev.description, "USB <-> Serial")) {
      R.view.Busy(false);
      R.shared.portCom = 0;
      R.ask.Tell(R.T(Msg::MsgAttention), R.T(Msg::IdentUSB));
      generic = true;
      continue;
    }
    if (!Contains(dev.description, "Velmar")) continue;
    velmar = true;
    R.shared.portCom = dev.node.empty() ? 0 : door::PortNumber(R.link, dev.node);
    if (R.shared.portCom < 0) R.shared.portCom = 0;
    if (std::string note = dev.node.empty() ? std::string() : PortNote(dev.node); !note.empty()) {
      R.Status(note + "\n");
      R.log.Write(note + "\n");
    }
    if (R.shared.portCom == 0 || !door::OpenPort(R.link, R.shared.portCom)) {
      // The popup's text is fixed; the OS's reason goes where a technician can read it.
      if (const std::string& why = door::OpenError(R.link); !why.empty()) {
        R.Status(why + "\n");
        R.log.Write(why + "\n");
        std::cerr << "velmar-loader: " << why << "\n";
      }
      PortFailure(R, /*prepared=*/false);
      return Discovery::NotReady;
    }
    if (std::string note = door::DriverNote(R.link); !note.empty()) R.log.Write(note + "\n");
    door::FlushInput(R.link);
    door::FlushOutput(R.link);
    std::string answer = door::Return(R.link, 50, kReplyTimeout);
    if (!Contains(answer, instrument::kPrompt)) {
      // Silent port: close it, so that a later entry or the end of the list decides.
      door::ClosePort(R.link);
      silent = true;
      continue;
    }
    answered = true;
    R.session().report.Port(dev.node);
    answer += '$';
    R.Status(answer);
    R.log.Write(answer + "\r\n");
    R.view.Found(Basename(dev.node));
    R.view.Message(std::string(R.T(Msg::avert)) + " ");
    const bool prepared = R.session().flag_clean ? (R.session().erasedRecords.empty() || IdentifyBeforeCleanUp(R))
                                             : Prepa_Transfert(R) == Preparation::Prepared;
    if (!prepared) {
      R.session().report.Fail(LineGone(R.link));
      PortFailure(R, /*prepared=*/true);
      return Discovery::NotReady;
    }
  }
  if (!answered && !silent && !velmar) {
    // Adapters, but none of a Velmar's: the run's record names the popup that said so.
    if (generic) {
      R.session().said = "IdentUSB";
    } else {
      R.view.Busy(false);
      SayNoInstrument(R);
    }
  }
  if (silent && !answered) {
    // Nothing answered the probe: stop before anything is sent to an unknown device. An
    // instrument whose bootloader is erased and that no longer answers needs the factory.
    R.shared.portCom = 0;
    R.view.Busy(false);
    SayNoInstrument(R);
    return Discovery::NoInstrument;
  }
  return answered ? Discovery::Ready : Discovery::NotReady;
}

}  // namespace velmar
