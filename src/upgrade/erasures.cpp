// What was left erased, and what the instrument says of itself: a record acts only on the
// instrument that named itself in this run, and an erase is on record before it is sent.
#include <algorithm>
#include <string>
#include <vector>

#include "link/instrument.h"
#include "link/link.h"
#include "link/text.h"
#include "upgrade/upgrade.h"

namespace velmar {
namespace {

std::string SerialList(const std::vector<ErasedInstrument>& erased, bool bootloaderOnly) {
  std::string out;
  for (const ErasedInstrument& e : erased) {
    if (bootloaderOnly && !e.Bootloader()) continue;
    out += "\n - Velmar SN " + (e.serial ? std::to_string(*e.serial) : std::string("?"));
    if (!e.port.empty()) out += " (" + e.port + ")";
  }
  return out;
}

// The targets the release cannot write (no image for them): said, never a reason to refuse.
bool ReleaseHas(Loader& L, const std::string& target) {
  using namespace instrument;
  auto any = [&](auto name) { return FileExists(L.ImagePath(name("VAI"))) || FileExists(L.ImagePath(name("VAA"))); };
  if (target == kStoragePartition.device) return any(StorageRelease);
  if (target == kApplicationPartition.device) return any(ApplicationRelease);
  if (target == "M16C") return any(M16CRelease);
  if (target == "R8C") return FileExists(L.ImagePath(kR8CRelease));
  return FileExists(L.ImagePath(kBootloaderRelease));
}

}  // namespace

bool EraseOnRecord(Loader& L, const std::string& target, const std::function<void()>& send) {
  StepRecorder recorder(L);
  return door::OnRecord(recorder, target, send);
}

void WrittenWhole(Loader& L, const std::string& target) { L.RecordStep("written", target); }

bool AnyBootloaderErased(const Loader& L) {
  const auto& erased = L.run().erasedRecords;
  return std::any_of(erased.begin(), erased.end(), [](const ErasedInstrument& e) { return e.Bootloader(); });
}

const ErasedInstrument* ErasedRecordOf(const Loader& L, int serial) {
  for (const ErasedInstrument& e : L.run().erasedRecords)
    if (e.serial == serial) return &e;
  return nullptr;
}

std::optional<int> ReadSerialNumber(Loader& L, std::string* said) {
  const std::optional<std::string> answer = door::SerialNumber(L.link);
  if (said) *said = answer.value_or("");
  int serial = 0;
  if (!answer || !ReadField(*answer, "snum.val=", &serial) || serial <= 0) return std::nullopt;
  return serial;
}

std::optional<AnsweringInstrument> LookForAnsweringInstrument(Loader& L) {
  LoaderState& s = L.st;
  for (const UsbSerialDevice& dev : L.devices.List()) {
    if (!Contains(dev.description, "Velmar") || dev.node.empty()) continue;
    const int port = door::PortNumber(L.link, dev.node);
    if (port <= 0 || !door::OpenPort(L.link, port)) continue;
    s.shared.portCom = port;
    door::FlushInput(L.link);
    const std::string prompt = door::Return(L.link, 50, kReplyTimeout);
    L.run().probeLog += prompt + "\r\n";
    AnsweringInstrument found{dev.node, std::nullopt};
    const bool answers = Contains(prompt, instrument::kPrompt);
    if (answers) {
      std::string said;
      found.serial = ReadSerialNumber(L, &said);
      L.run().probeLog += std::string(instrument::kSerialQuery) + "\n" + said;
    }
    door::FlushInput(L.link);
    door::ClosePort(L.link);
    if (answers) return found;
  }
  return std::nullopt;
}

std::string InstructionText(Loader& L) {
  std::string text = L.T(Msg::BranchUSB);
  if (!AnyBootloaderErased(L)) return text;
  return std::string(L.T(Msg::ErasedDoNotRestart)) + SerialList(L.run().erasedRecords, true) + "\n\n" + text;
}

std::string ErasedSerials(const Loader& L) { return SerialList(L.run().erasedRecords, true); }

void TellErasedElsewhere(Loader& L, bool popup) {
  if (L.run().othersErasedSaid && popup) return;
  std::vector<ErasedInstrument> others;
  for (const ErasedInstrument& e : L.run().erasedRecords)
    if (e.Bootloader() && e.serial != L.run().report.Serial()) others.push_back(e);
  if (others.empty()) return;
  const std::string text = std::string(L.T(Msg::ErasedElsewhere)) + SerialList(others, true);
  if (popup) {
    L.run().othersErasedSaid = true;
    L.ask->Tell(L.T(Msg::MsgAttention), text);
    return;
  }
  L.Status("\n" + text + "\n");
  L.log.Write(text + "\n");
  if (!L.run().othersErasedSaid) {
    L.run().othersErasedSaid = true;
    L.ask->Tell(L.T(Msg::MsgAttention), text);
  }
}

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
  const std::array<int, 5> before = steps;
  for (const std::string& target : erased) {
    if (!ReleaseHas(L, target)) {
      L.run().notWritable.push_back(target);
      continue;
    }
    if (target == instrument::kStoragePartition.device) steps[0] = 1;
    if (target == instrument::kApplicationPartition.device) steps[1] = 1;
    if (target == "M16C") steps[2] = 1;  // the M16C phase runs in every update
    if (target == "R8C") steps[3] = 1;
  }
  if (steps != before) {
    TakeSteps(L, steps);
    L.run().report.Steps(s);
  }
}

void SayLeftErased(Loader& L) {
  std::string said;
  if (L.run().recovery) {
    said = std::string("\n") + L.T(Msg::BootloaderRecovery) + "\n";
  } else {
    for (const std::string& target : L.run().leftErased) {
      const bool cannot = std::find(L.run().notWritable.begin(), L.run().notWritable.end(), target) !=
                          L.run().notWritable.end();
      said += std::string("\n") + L.T(cannot ? Msg::ErasedNoImage : Msg::PartitionLeftErased) + " " + target + "\n";
    }
  }
  if (said.empty()) return;
  L.Status(said);
  L.log.Write(said);
}

void TakeSteps(Loader& L, std::array<int, 5> steps) {
  Settings& c = L.st.cfg;
  if (!L.run().iniSteps) L.run().iniSteps = std::array<int, 5>{c.ProgData, c.ProgAppli, c.ProgM16C, c.ProgR8C, c.ProgBoot};
  c.ProgData = steps[0], c.ProgAppli = steps[1], c.ProgM16C = steps[2], c.ProgR8C = steps[3], c.ProgBoot = steps[4];
}

}  // namespace velmar
