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

// Every entry begins with its own line break, so callers can append the result straight to a
// message, and no match gives an empty string. A record with serial 12345 and port COM3 becomes
// "\n - Velmar SN 12345 (COM3)"; one without a serial shows "?".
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
bool ReleaseHas(RunContext& R, const std::string& target) {
  using namespace instrument;
  // One variant's file is enough, and only its presence is tested here; the content is judged by
  // CheckRunImages.
  auto any = [&](auto name) { return FileExists(R.ImagePath(name("VAI"))) || FileExists(R.ImagePath(name("VAA"))); };
  if (target == kStoragePartition.device) return any(StorageRelease);
  if (target == kApplicationPartition.device) return any(ApplicationRelease);
  if (target == "M16C") return any(M16CRelease);
  if (target == "R8C") return FileExists(R.ImagePath(kR8CRelease));
  // Any target not matched above is judged by the bootloader's image.
  return FileExists(R.ImagePath(kBootloaderRelease));
}

}  // namespace

bool EraseOnRecord(RunContext& R, const std::string& target, const std::function<void()>& send) {
  StepRecorder recorder(R);
  return door::OnRecord(recorder, target, send);
}

void WrittenWhole(RunContext& R, const std::string& target) { R.host.RecordStep("written", target); }

bool AnyBootloaderErased(const RunContext& R) {
  const auto& erased = R.session().erasedRecords;
  return std::any_of(erased.begin(), erased.end(), [](const ErasedInstrument& e) { return e.Bootloader(); });
}

// The pointer leads into the session's erasedRecords, so it holds only until that vector changes.
// A record without a serial matches no number, because an empty optional never equals an int.
const ErasedInstrument* ErasedRecordOf(const RunContext& R, int serial) {
  for (const ErasedInstrument& e : R.session().erasedRecords)
    if (e.serial == serial) return &e;
  return nullptr;
}

// `said` receives the raw answer even when no number can be read from it, so the caller can log
// it. No answer, a missing field, zero and a negative number all give nullopt.
std::optional<int> ReadSerialNumber(RunContext& R, std::string* said) {
  const std::optional<std::string> answer = door::SerialNumber(R.link);
  if (said) *said = answer.value_or("");
  int serial = 0;
  if (!answer || !ReadField(*answer, "snum.val=", &serial) || serial <= 0) return std::nullopt;
  return serial;
}

// Stops at the first Velmar device whose answer holds the prompt. Each port opened here is closed
// again before the next one is tried or the result is returned.
std::optional<AnsweringInstrument> LookForAnsweringInstrument(RunContext& R) {
  for (const UsbSerialDevice& dev : R.devices.List()) {
    if (!Contains(dev.description, "Velmar") || dev.node.empty()) continue;
    const int port = door::PortNumber(R.link, dev.node);
    if (port <= 0 || !door::OpenPort(R.link, port)) continue;
    R.shared.portCom = port;
    door::FlushInput(R.link);
    const std::string prompt = door::Return(R.link, 50, kReplyTimeout);
    // The exchange is gathered in the session instead of being written to the log here.
    R.session().probeLog += prompt + "\r\n";
    // The serial stays empty when the instrument shows its prompt but gives no readable number; it
    // still counts as found.
    AnsweringInstrument found{dev.node, std::nullopt};
    const bool answers = Contains(prompt, instrument::kPrompt);
    if (answers) {
      std::string said;
      found.serial = ReadSerialNumber(R, &said);
      R.session().probeLog += std::string(instrument::kSerialQuery) + "\n" + said;
    }
    door::FlushInput(R.link);
    door::ClosePort(R.link);
    if (answers) return found;
  }
  return std::nullopt;
}

std::string InstructionText(RunContext& R) {
  std::string text = R.T(Msg::BranchUSB);
  if (!AnyBootloaderErased(R)) return text;
  return std::string(R.T(Msg::ErasedDoNotRestart)) + SerialList(R.session().erasedRecords, true) + "\n\n" + text;
}

std::string ErasedSerials(const RunContext& R) { return SerialList(R.session().erasedRecords, true); }

// With `popup`, the warning is a popup shown once per session. Without it, the text goes to the
// status box and log on every call, and the popup follows only if none was shown before.
void TellErasedElsewhere(RunContext& R, bool popup) {
  if (R.session().othersErasedSaid && popup) return;
  std::vector<ErasedInstrument> others;
  for (const ErasedInstrument& e : R.session().erasedRecords)
    if (e.Bootloader() && e.serial != R.session().report.Serial()) others.push_back(e);
  if (others.empty()) return;
  const std::string text = std::string(R.T(Msg::ErasedElsewhere)) + SerialList(others, true);
  if (popup) {
    R.session().othersErasedSaid = true;
    R.ask.Tell(R.T(Msg::MsgAttention), text);
    return;
  }
  R.Status("\n" + text + "\n");
  R.log.Write(text + "\n");
  if (!R.session().othersErasedSaid) {
    R.session().othersErasedSaid = true;
    R.ask.Tell(R.T(Msg::MsgAttention), text);
  }
}

void TakeLeftErased(RunContext& R, const std::vector<std::string>& erased) {
  R.session().leftErased = erased;
  // An erased bootloader outranks everything else: the run becomes a recovery with a single step,
  // a clean-up is cancelled, and other erased targets stay listed in leftErased without adding
  // steps.
  if (std::find(erased.begin(), erased.end(), instrument::kBootloaderPartition.device) != erased.end()) {
    R.session().recovery = true;
    R.session().flag_clean = 0;
    R.cfg.bootloaderLeftErased = true;  // until this run writes it whole
    R.steps() = RunSteps{0, 0, 0, 0, 1};
    R.session().report.Steps(R.steps());
    return;
  }
  if (R.steps().ProgBoot || R.session().flag_clean) return;  // neither writes them: they are only said
  // Steps are only added, never cleared: with ProgData at 0 and the storage partition erased, it
  // becomes 1, while a step already chosen stays.
  RunSteps steps = R.steps();
  const RunSteps before = steps;
  for (const std::string& target : erased) {
    if (!ReleaseHas(R, target)) {
      R.session().notWritable.push_back(target);
      continue;
    }
    if (target == instrument::kStoragePartition.device) steps.ProgData = 1;
    if (target == instrument::kApplicationPartition.device) steps.ProgAppli = 1;
    if (target == "M16C") steps.ProgM16C = 1;  // the M16C phase runs in every update
    if (target == "R8C") steps.ProgR8C = 1;
  }
  if (steps != before) {
    R.steps() = steps;
    R.session().report.Steps(steps);
  }
}

// Relies on what TakeLeftErased stored, so it must come after it. A recovery gets one message in
// place of the line per target.
void SayLeftErased(RunContext& R) {
  std::string said;
  if (R.session().recovery) {
    said = std::string("\n") + R.T(Msg::BootloaderRecovery) + "\n";
  } else {
    for (const std::string& target : R.session().leftErased) {
      // If R8C was left erased and its image file is absent, TakeLeftErased put it in notWritable
      // and it gets ErasedNoImage; a target whose image exists gets PartitionLeftErased.
      const bool cannot = std::find(R.session().notWritable.begin(), R.session().notWritable.end(), target) !=
                          R.session().notWritable.end();
      said += std::string("\n") + R.T(cannot ? Msg::ErasedNoImage : Msg::PartitionLeftErased) + " " + target + "\n";
    }
  }
  if (said.empty()) return;
  R.Status(said);
  R.log.Write(said);
}

}  // namespace velmar
