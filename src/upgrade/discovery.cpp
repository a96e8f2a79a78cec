// Finding the instrument among the USB serial devices and opening its port.
#include <cstdint>
#include <iostream>

#include "link/instrument.h"
#include "link/link.h"
#include "link/text.h"
#include "upgrade/upgrade.h"

namespace velmar {
namespace {

// No instrument answered. While a record says a bootloader is erased, the instrument may be
// that one: it is told to stay on, never the usual advice to switch it off and on.
void SayNoInstrument(Loader& L) {
  L.run().said = AnyBootloaderErased(L) ? "ErasedNotFound" : "AucunCOM";
  if (!AnyBootloaderErased(L)) {
    L.ErrorPopup(Msg::AucunCOM);
    L.LogError(Msg::AucunCOM);
    return;
  }
  const std::string text = std::string(L.T(Msg::ErasedNotFound)) + ErasedSerials(L);
  L.ask->Tell(L.T(Msg::Erreur), text);
  L.log.Write(std::string(L.T(Msg::Erreur)) + " : " + text + "\n");
}

// `prepared`: the preparation began on this port, so what it changed is undone; a port
// that never opened had nothing sent to it, and the log must not say otherwise.
void PortFailure(Loader& L, bool prepared) {
  LoaderState& s = L.st;
  L.view->Busy(false);
  if (prepared && s.shared.portCom > 0 && !L.run().flag_clean) UndoPreparation(L);
  if (s.shared.portCom > 0) L.com.CloseCom(s.shared.portCom);
  s.shared.portCom = 0;
  if (L.run().refusal) return;  // said already, in its own words
  SayNoInstrument(L);
}

// A clean-up restarts the instrument: while a record says something was left erased, the
// instrument names itself first. The one on record gets its recovery instead, or is said.
bool IdentifyBeforeCleanUp(Loader& L) {
  std::string said;
  const std::optional<int> serial = ReadSerialNumber(L, &said);
  L.log.Write(said);
  if (serial) {
    L.run().id.NumSerie = *serial;
    L.run().report.SerialNumber(*serial);
    L.LedgerInstrument();
    const ErasedInstrument* mine = ErasedRecordOf(L, *serial);
    if (mine && mine->Bootloader()) {
      L.run().flag_clean = 0;
      return Prepa_Transfert(L) == 0;
    }
  }
  return ActOnRecords(L);
}

}  // namespace

int detection_COM(Loader& L) {
  LoaderState& s = L.st;
  L.view->Busy(true);
  auto devices = L.devices.List();
  if (devices.empty()) {
    s.shared.portCom = 0;
    L.view->Busy(false);
    SayNoInstrument(L);
    return -1;
  }
  bool answered = false, silent = false, generic = false, velmar = false;
  for (const UsbSerialDevice& dev : devices) {
    // Once an instrument answered (and was prepared) it is the one: a later entry must
    // not clear its port or open another.
    if (answered) break;
    if (Contains(dev.description, "USB <-> Serial")) {
      L.view->Busy(false);
      s.shared.portCom = 0;
      L.ask->Tell(L.T(Msg::MsgAttention), L.T(Msg::IdentUSB));
      generic = true;
      continue;
    }
    if (!Contains(dev.description, "Velmar")) continue;
    velmar = true;
    s.shared.portCom = dev.node.empty() ? 0 : L.com.NumberFor(dev.node);
    if (s.shared.portCom < 0) s.shared.portCom = 0;
    if (std::string note = dev.node.empty() ? std::string() : PortNote(dev.node); !note.empty()) {
      L.Status(note + "\n");
      L.log.Write(note + "\n");
    }
    if (s.shared.portCom == 0 || L.com.OpenComConfig(s.shared.portCom) != 0) {
      // The popup's text is fixed; the OS's reason goes where a technician can read it.
      if (!L.com.LastOpenError().empty()) {
        L.Status(L.com.LastOpenError() + "\n");
        L.log.Write(L.com.LastOpenError() + "\n");
        std::cerr << "velmar-loader: " << L.com.LastOpenError() << "\n";
      }
      PortFailure(L, /*prepared=*/false);
      return 0;
    }
    if (std::string note = L.com.DriverNote(s.shared.portCom); !note.empty()) L.log.Write(note + "\n");
    L.com.FlushInQ(s.shared.portCom);
    L.com.FlushOutQ(s.shared.portCom);
    L.com.ComWrtByte(s.shared.portCom, '\r');
    std::string answer = ReadText(L.link, 50, '$', kReplyTimeout);
    if (!Contains(answer, instrument::kPrompt)) {
      // Silent port: close it, so that a later entry or the end of the list decides.
      L.com.CloseCom(s.shared.portCom);
      s.shared.portCom = 0;
      silent = true;
      continue;
    }
    answered = true;
    L.run().report.Port(dev.node);
    answer += '$';
    L.Status(answer);
    L.log.Write(answer + "\r\n");
    L.view->Found(Basename(dev.node));
    L.view->Message(std::string(L.T(Msg::avert)) + " ");
    const bool prepared = L.run().flag_clean ? (L.run().erasedRecords.empty() || IdentifyBeforeCleanUp(L))
                                             : Prepa_Transfert(L) == 0;
    if (!prepared) {
      L.run().report.Fail(LineGone(L.link));
      PortFailure(L, /*prepared=*/true);
      return 0;
    }
  }
  if (!answered && !silent && !velmar) {
    // Adapters, but none of a Velmar's: the run's record names the popup that said so.
    if (generic) {
      L.run().said = "IdentUSB";
    } else {
      L.view->Busy(false);
      SayNoInstrument(L);
    }
  }
  if (silent && !answered) {
    // Nothing answered the probe: stop before anything is sent to an unknown device. An
    // instrument whose bootloader is erased and that no longer answers needs the factory.
    s.shared.portCom = 0;
    L.view->Busy(false);
    SayNoInstrument(L);
    return -1;
  }
  return 0;
}

}  // namespace velmar
