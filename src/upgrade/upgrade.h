// The update: the start of a run, the worker's sequence, the clean-up, the variant choice. It
// tells and asks a person through the run's screen (app/run_view.h).
#pragma once

#include <string>

#include "app/loader.h"
#include "link/link.h"

namespace velmar {

// Finding the instrument among the USB serial devices, opening its port and preparing it.
int detection_COM(Loader& L);
// Production mode on or off through the shell.
int ModeBoot(Loader& L, int on);
// The manual restarts: the technician presses the instrument's keys (three or four) when
// the popup asks, and the restart is judged on the prompt the instrument prints.
int Reboot3T(Loader& L);
int Reboot4T(Loader& L);
// What the instrument says about itself: its ARM firmware and M16C identity.
// Erased: the ARM did not answer, so its application partition was erased (and said).
enum class ArmIdentity { Read, Erased };
ArmIdentity Lect_Arm7(Loader& L, const std::string& tagM16C);
int Lect_Num_idm16C(Loader& L, int afterProgramming);
int detection_Num_idm16C(Loader& L);

// What the Upgrade or Clean-up button leads to: nothing (refused, and said), the run at once
// (the instrument's port is open, or its bootloader is being recovered), or the run once
// the instruction popup's Next says the instrument is plugged in and started.
enum class RunStart { Refused, Now, AfterInstruction };
RunStart AskToRun(Loader& L, bool cleanUp);
// The run the button asked for; `afterInstruction`: the technician started the instrument in
// its bootloader as the instruction popup asked.
void Next(Loader& L, bool afterInstruction);
// The instruction popup closed instead of Next: the run did not happen, and the record says so.
void InstructionClosed(Loader& L);
int Prepa_Transfert(Loader& L);
// Puts back what the preparation changed: both markers removed, production mode on.
void UndoPreparation(Loader& L);
void LaunchWorker(Loader& L);

// The update worker; runs on its own thread.
int EnvoiRS(Loader& L);
// Time estimate in minutes from the selected steps.
int EstimateMinutes(const LoaderState& s);

int suppress_mdbfs(Loader& L);
enum class VariantStaging {
  Staged,
  BadChecksum,  // its M16C image does not carry the ini's checksum
  CopyFailed,   // a copy could not be made or is not what was checked (the report says which)
};
VariantStaging detection_Appli(Loader& L);

// Reads, judges and hashes every image the run may send or program, before the first
// erase, and stages each variant once. nullptr when all is well; else the catalogue key of
// the refusal, already said (popup, log, report).
const char* CheckRunImages(Loader& L);
// Copies the checked file `from` of the version folder to `to` and checks the copy.
bool StageCheckedCopy(Loader& L, const std::string& from, const std::string& to, std::string* why);
// The file `name` of the version folder, read to be sent: false (the report says why) when
// its bytes are not those the run checked.
bool ReadCheckedImage(Loader& L, const std::string& name, std::string* bytes, std::string* digest);

}  // namespace velmar
