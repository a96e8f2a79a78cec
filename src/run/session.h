// One run of the update or the clean-up, from the button that asks for it to its ending.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/report.h"
#include "run/state.h"

namespace velmar {

// Made fresh when a run is asked for, so nothing one run learnt reaches the next: the
// instrument's identity, the images it checked, the steps it took in place of the ini's,
// what the ledger said was left erased, its report and ledger run. One thread at a time
// (the thread that starts the run, then the worker it starts); other threads read a run
// through Loader::LastRun, which keeps it whole while they look.
struct RunSession {
  Identity id;
  RunReport report;
  // The images this run checked before its first erase: file name in the version folder to
  // SHA-256. Only what matches is sent or programmed.
  std::map<std::string, std::string> checkedImages;
  int flag_clean = 0;  // the run is a clean-up
  // The run writes the bootloader partition that an earlier run erased and never wrote
  // whole: no restart is asked before it is whole.
  bool recovery = false;
  // The steps it takes: the ini's when it was asked for, or those a record gave it.
  RunSteps steps;
  // What the records said, when the run was asked for, was left erased, by instrument.
  std::vector<ErasedInstrument> erasedRecords;
  // What earlier runs left erased on this run's instrument (partitions, chips), once it said
  // its serial number; those of them the release has no image for.
  std::vector<std::string> leftErased;
  std::vector<std::string> notWritable;
  // Said once per run: another instrument's bootloader is erased.
  bool othersErasedSaid = false;
  // What was sent while looking for an instrument already answering, before the run's log
  // section began.
  std::string probeLog;
  // The catalogue key of a refusal before anything changed on the instrument; of the popup
  // that said why no instrument takes the run.
  const char* refusal = nullptr;
  const char* said = nullptr;
  int flag_mdbfs = 1;
  double RapportDureeFlash = 0.0;  // seconds of the estimate per percent
  // Flash programming: the chip's image as read from its S-record file.
  std::vector<uint8_t> Buffer = std::vector<uint8_t>(kImageBufferSize, 0xFF);
  int Checksum67 = 0;
  int firsthex = 0;  // the variant whose M16C image was read last (6, 7; 0 none)
};

}  // namespace velmar
