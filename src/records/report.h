// "Velmar-report.json": a machine-readable record of one update or clean-up, for the
// service centre's files and for scripts. Both threads write to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "records/ledger.h"

namespace velmar {

// The steps a run takes: the ini's selection when the run was asked for, or the steps a
// record gave it (a recovery, a partition left erased); the ini's own stay as they are.
struct RunSteps {
  int ProgData = 0;
  int ProgAppli = 0;
  int ProgM16C = 0;
  int ProgR8C = 0;
  int ProgBoot = 0;
  bool operator==(const RunSteps& o) const {
    return ProgData == o.ProgData && ProgAppli == o.ProgAppli && ProgM16C == o.ProgM16C && ProgR8C == o.ProgR8C &&
           ProgBoot == o.ProgBoot;
  }
  bool operator!=(const RunSteps& o) const { return !(*this == o); }
};

enum class RunResult { Completed, Failed, Cancelled, NoInstrument };

// How a run ended, as its sequence returns it and its report keeps it.
struct RunOutcome {
  RunResult result = RunResult::Completed;
  std::string outcome;  // the catalogue key of the popup that said it
  // A failed run: the step it failed in, why, the command that showed it and what the
  // instrument answered, and the instrument's own words for the fault when it gave any.
  std::string step, reason, command, answer, said;
};

class RunReport {
 public:
  // Starts a new record ("update" or "clean-up"); the previous one is forgotten.
  // The steps are the run's; `idCodesApplied`: the chips get the ID code file's codes.
  void Begin(const std::string& run, const RunSteps& steps, bool idCodesApplied);
  // A record with no run, for a start that stopped before any (a missing file).
  void BeginWithoutRun();
  bool Active() const;

  void Port(const std::string& node);
  // How the chips were paced: "fixed" or "status".
  void ChipPacing(const std::string& pacing);
  void SerialNumber(int number);
  void HardwareVersion(const std::string& version);
  void ArmFirmware(const std::string& tag);
  void M16CFirmware(const std::string& tag);

  // The steps the run takes, when it changed them after its start (a partition an earlier
  // run left erased is written again).
  void Steps(const RunSteps& steps);
  // Ends the running step as done and starts `name`.
  void Step(const std::string& name);
  // An image about to be sent or programmed; returns its index for `ImageDone`.
  int Image(const std::string& path, const std::string& target);
  // The same for bytes already read and hashed: the record is of what is sent.
  int Image(const std::string& path, const std::string& target, const std::string& sha256, uint64_t size);
  void ImageDone(int index);
  // A partition erased and not written whole: the instrument must not be restarted.
  void Incomplete(const std::string& partition);
  // The log could no longer be written (the system's reason): this record is all there is.
  void LogFailure(const std::string& why);
  // Whether this run's lines reached the service center's ledger, when one is configured.
  void CentralLedger(bool reached, size_t waitingRuns, const std::string& error);
  // A restart asked of the user; `back` is empty while nothing judged it.
  void Restart(int keys, std::optional<bool> back);

  // The last command sent and what came back, kept for a failure's reason.
  void Exchange(const std::string& command, const std::string& answer);
  // Why the running step is about to fail, said where that is known; the newest counts,
  // with the exchange that showed it. `said`: the instrument's own words for it, when it gave
  // any (the receiver's "check crc ... not ok").
  void Problem(const std::string& why, const std::string& said = "");
  // A chip's status register that ends the step: its value is the reason.
  void StatusRegister(int value, const std::string& why);
  // Why the running step is about to fail, shown by a chip command that has no answer text
  // to keep (a page read back other than the image).
  void ChipProblem(const std::string& why, const std::string& command);

  // What reading a chip's programmed pages back found. The last read-back of each chip in
  // the run is kept (a chip programmed twice is judged by its second programming).
  struct ChipCheck {
    std::string chip;      // "M16C", "R8C"
    std::string readBack;  // "equal", "differs", "not answered"
    int pagesRead = 0;
    double seconds = 0;
    // For "differs": the page, how many of its bytes differ, the first of them.
    std::string page;
    int differing = 0;
    struct Byte {
      int offset, expected, actual;
    };
    std::vector<Byte> bytes;
  };
  void ChipReadBack(const ChipCheck& check);
  // Freezes the failure: the running step, the newest problem (or, without one, the
  // last exchange) and that exchange. `lineLost` takes precedence over everything else.
  void Fail(bool lineLost);
  // Closes the record: the outcome is the catalogue key of the popup that said it.
  void End(RunResult result, const std::string& outcomeKey);
  bool HasFailure() const;
  // The outcome as End and Fail set it.
  RunOutcome Outcome() const;

  std::string Json() const;
  // This run's lines in the ledger: "start", "instrument" (once the serial number is
  // known) and "end", with the tags the instrument had before, as far as they are known;
  // "erase" and "written" for a partition or chip (`target`) about to be erased and once it
  // was written whole. Each line has its number in the run ("seq"), its key with the run id.
  std::string LedgerLine(const std::string& event, const LedgerTags& before = {}, const std::string& target = "");
  std::string RunId() const;
  std::optional<int> Serial() const;
  bool HasRun() const;
  // 0 completed (or nothing run), 1 failed or no instrument, 2 cancelled.
  int ExitStatus() const;

  // What an overview shows of the run at one moment, read under one lock.
  struct Glance {
    std::string run, step, hardware, arm, m16c;
    std::string runId;
    std::string result;   // as the report says it: "running" until the run is over
    std::string outcome;  // the catalogue key of the popup that said the outcome
    std::optional<int> serial;
    bool hasRun = false, active = false;
    int exitStatus = 0;  // as ExitStatus(), once the run is over
  };
  Glance Look() const;

 private:
  int ExitStatusLocked() const;
  struct Phase {
    std::string name, started, ended, result;
    std::chrono::steady_clock::time_point began;
    std::optional<double> seconds;  // once ended
  };
  struct ImageEntry {
    std::string file, path, sha256, target, started;
    uint64_t size = 0;
    bool readable = false, completed = false;
  };
  struct RestartEntry {
    int keys = 0;
    std::string step, at;
    std::optional<bool> back;
  };
  void CloseStep(const char* result);

  mutable std::mutex mu_;
  bool begun_ = false, ended_ = false, hasRun_ = false;
  std::string run_, runId_, pc_, started_, endedAt_, port_;
  std::optional<int> serial_;
  std::string hardware_, arm_, m16c_;
  int steps_[5] = {};
  void SetSteps(const RunSteps& steps);  // under mu_
  int seq_ = 0;  // the next ledger line's number in this run
  std::vector<Phase> phases_;
  std::vector<ImageEntry> images_;
  std::vector<RestartEntry> restarts_;
  std::vector<std::string> incomplete_;
  std::vector<ChipCheck> chips_;  // in the order they were first read back
  std::string logError_;
  struct Central {
    bool reached;
    size_t waitingRuns;
    std::string error;
  };
  std::optional<Central> central_;
  bool idCodesApplied_ = false;
  std::string pacing_ = "fixed";
  std::string lastCommand_, lastAnswer_, problem_, problemCommand_, problemAnswer_, problemSaid_;
  std::optional<int> statusRegister_, failStatus_;
  bool failed_ = false;
  std::string failStep_, failReason_, failCommand_, failAnswer_, failCause_;
  RunResult result_ = RunResult::Completed;
  std::string outcome_;
};

// UTC now as "YYYY-MM-DDTHH:MM:SSZ".
std::string UtcNow();

}  // namespace velmar
