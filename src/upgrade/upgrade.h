// The update: buttons and timer, the worker's sequence, the clean-up, the variant choice.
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

int Transfert(Loader& L, int panel, int control, int event);
int Prepa_Transfert(Loader& L);
// Puts back what the preparation changed: both markers removed, production mode on.
void UndoPreparation(Loader& L);
void TimerTick(Loader& L);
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
