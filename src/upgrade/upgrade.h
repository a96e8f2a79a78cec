// The update: the start of a run, the worker's sequence, the clean-up, the variant choice. It
// tells and asks a person through the run's screen (app/run_view.h).
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "run/run.h"
#include "instrument/door.h"
#include "link/link.h"

namespace velmar {

// Finding the instrument among the USB serial devices, opening its port and preparing it:
// Ready, its port open and the instrument prepared; NotReady, an adapter but no instrument
// ready on it (a port that did not open, a preparation that failed, a generic adapter:
// said); NoInstrument, no adapter at all or none whose instrument answered (said): nothing
// may be sent.
enum class Discovery { Ready, NotReady, NoInstrument };
Discovery detection_COM(RunContext& R);
// Production mode on or off through the shell: Switched once the prompt came back.
enum class ModeSwitch { Switched = 0, NoPrompt = -1 };
ModeSwitch ModeBoot(RunContext& R, int on);
// The manual restarts: the technician presses the instrument's keys (three or four) when
// the popup asks, and the restart is judged on the prompt the instrument prints.
enum class RestartResult { Back = 0, NotBack = -1 };
RestartResult Reboot3T(RunContext& R);
RestartResult Reboot4T(RunContext& R);
// What the instrument says about itself: its ARM firmware and M16C identity.
// Erased: the ARM did not answer, so its application partition was erased (and said).
enum class ArmIdentity { Read, Erased };
ArmIdentity Lect_Arm7(RunContext& R, const std::string& tagM16C);
// The M16C's identity dump: NoPrompt when the shell did not answer it.
enum class IdentityDump { Answered = 0, NoPrompt = -1 };
IdentityDump Lect_Num_idm16C(RunContext& R, int afterProgramming);
// The dump read after the identity's read into the instrument's files, then the four-key
// restart it needs (asked twice): NotBack when neither brought the instrument back.
RestartResult detection_Num_idm16C(RunContext& R);

// What the Upgrade or Clean-up button leads to: nothing (refused, and said), the run at once
// (the instrument's port is open, or its bootloader is being recovered), or the run once
// the instruction popup's Next says the instrument is plugged in and started.
enum class RunStart { Refused, Now, AfterInstruction };
RunStart AskToRun(RunContext& R, bool cleanUp);
// The run the button asked for; `afterInstruction`: the technician started the instrument in
// its bootloader as the instruction popup asked.
void Next(RunContext& R, bool afterInstruction);
// The instruction popup closed instead of Next: the run did not happen, and the record says so.
void InstructionClosed(RunContext& R);
// The markers, production mode off, the serial number read and the records acted on.
enum class Preparation { Prepared = 0, Failed = -1 };
Preparation Prepa_Transfert(RunContext& R);
// Puts back what the preparation changed: both markers removed, production mode on.
void UndoPreparation(RunContext& R);
void LaunchWorker(RunContext& R);

// The update worker; runs on its own thread. Returns how the run ended, as its report
// and the run's screen were told.
RunOutcome EnvoiRS(RunContext& R);
// Time estimate in minutes from the selected steps.
int EstimateMinutes(const RunSteps& s);

// The clean-up: both markers removed and the restart sent, whatever happened; MarkerLeft
// when a removal got no prompt.
enum class CleanUpResult { Sent = 0, MarkerLeft = -1 };
CleanUpResult suppress_mdbfs(RunContext& R);
enum class VariantStaging {
  Staged,
  BadChecksum,  // its M16C image does not carry the ini's checksum
  CopyFailed,   // a copy could not be made or is not what was checked (the report says which)
};
VariantStaging detection_Appli(RunContext& R);

// --- What was left erased, and who the instrument is ---
// `send` on record first (the ledger and the program folder's record, flushed), or not sent
// at all (false, said): the door's rule (door::OnRecord) with the run's recorder. The
// partitions' and chips' erases are the door's own (door::ErasePartition, door::EraseChip).
bool EraseOnRecord(RunContext& R, const std::string& target, const std::function<void()>& send);
// The run's record of an erase for the door's erase commands: the ledger and the program
// folder's record, flushed (RunHost::RecordStep).
class StepRecorder final : public door::Recorder {
 public:
  explicit StepRecorder(RunContext& R) : host_(R.host) {}
  bool Record(const char* event, const std::string& target) override { return host_.RecordStep(event, target); }

 private:
  RunHost& host_;
};
// The target holds its image whole again: on record.
void WrittenWhole(RunContext& R, const std::string& target);
// A record of this run's start says some instrument's bootloader is erased.
bool AnyBootloaderErased(const RunContext& R);
// The record of the instrument `serial`, if it was left with something erased.
const ErasedInstrument* ErasedRecordOf(const RunContext& R, int serial);
// "snum.val" asked of the shell: the serial number the instrument says, if it says one.
// `said` gets the answer as it came, for the log.
std::optional<int> ReadSerialNumber(RunContext& R, std::string* said = nullptr);
// A Velmar adapter whose instrument answers its prompt now, and the serial number it says;
// the port is closed again. Its exchanges wait in the session for the run's log section.
struct AnsweringInstrument {
  std::string port;
  std::optional<int> serial;
};
std::optional<AnsweringInstrument> LookForAnsweringInstrument(RunContext& R);
// The instruction popup's text: the bootloader start, preceded, while a record says a
// bootloader is erased, by which instrument must not be restarted.
std::string InstructionText(RunContext& R);
// The instruments on record with an erased bootloader, a line each.
std::string ErasedSerials(const RunContext& R);
// Another instrument than this run's has its bootloader erased: a popup at the run's
// start, or once the run's own instrument is known the status box and the log (and the
// popup, if not shown yet).
void TellErasedElsewhere(RunContext& R, bool popup);
// What the records say this run's instrument was left with: the bootloader makes the run a
// recovery; any other target is written by this update when the release can, and said.
void TakeLeftErased(RunContext& R, const std::vector<std::string>& erased);
void SayLeftErased(RunContext& R);
// After the serial number: the records acted on. False (said) when the instrument did not
// name itself while a bootloader is on record: it may be that one.
bool ActOnRecords(RunContext& R);
void RefuseUnnamed(RunContext& R);
// Demonstration firmware among the images the run may send, when it may not be sent: the
// catalogue key of the refusal, already said; nullptr when none.
const char* DemoFirmwareRefused(RunContext& R);

// Reads, judges and hashes every image the run may send or program, before the first
// erase, and stages each variant once. nullptr when all is well; else the catalogue key of
// the refusal, already said (popup, log, report).
const char* CheckRunImages(RunContext& R);
// Copies the checked file `from` of the version folder to `to` and checks the copy.
bool StageCheckedCopy(RunContext& R, const std::string& from, const std::string& to, std::string* why);
// The file `name` of the version folder, read to be sent: false (the report says why) when
// its bytes are not those the run checked.
bool ReadCheckedImage(RunContext& R, const std::string& name, std::string* bytes, std::string* digest);

}  // namespace velmar
