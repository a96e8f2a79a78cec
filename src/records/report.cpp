/*
 * Collects what happens during one instrument update and turns it into a full JSON report and into
 * single ledger lines. Begin clears the previous run's state, Step opens phases, and Exchange and
 * the problem methods keep the latest evidence, which Fail freezes into a failure; End then closes
 * the last phase and fixes the result. Json, LedgerLine, Outcome and Look read that same state, so
 * an "end" ledger line must come after End or it says "interrupted". The methods lock mu_
 * themselves, except SetSteps, CloseStep and ExitStatusLocked, whose callers must already hold it.
 */
#include "records/report.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>

#include "records/sha256.h"
#include "platform/system.h"
#include "catalogue/catalogue.h"

namespace velmar {
namespace {

using nlohmann::ordered_json;

// Instrument answers may hold any byte; JSON wants UTF-8, and a record wants no megabytes.
constexpr size_t kAnswerKept = 2000;

// Cuts to kAnswerKept bytes before converting, while one byte is still one character, so the cut
// can't split a UTF-8 sequence. The converted text may therefore be longer than 2000 bytes.
std::string Text(const std::string& cp1252) {
  return Cp1252ToUtf8(cp1252.size() > kAnswerKept ? cp1252.substr(0, kAnswerKept) : cp1252);
}

// Strips trailing carriage returns and line feeds, so "x\r\n" is kept as "x". A command made only
// of line ends becomes empty, which Fail treats as no command sent.
std::string Trimmed(std::string command) {
  while (!command.empty() && (command.back() == '\r' || command.back() == '\n')) command.pop_back();
  return command;
}

// An empty string means the value was not learned, and the JSON says null for it instead of "".
ordered_json OrNull(const std::string& s) { return s.empty() ? ordered_json(nullptr) : ordered_json(s); }

// `digits` is the minimum width after the 0x, padded with zeros: 10 with 2 digits gives "0x0A".
std::string Hex(int v, int digits) {
  char out[16];
  std::snprintf(out, sizeof out, "0x%0*X", digits, v);
  return out;
}

// Every chip read back, by name: verified only when its pages read back as the image.
ordered_json Chips(const std::vector<RunReport::ChipCheck>& chips, bool whole) {
  // An object keyed by chip name, so a name can appear once. With `whole` false, as the ledger
  // asks, a chip keeps just its verdict and read-back word; timings and differing bytes stay in
  // the report.
  ordered_json out = ordered_json::object();
  for (const RunReport::ChipCheck& c : chips) {
    ordered_json j = {{"verified", c.readBack == "equal"}, {"read_back", c.readBack}};
    if (whole) {
      j["pages_read"] = c.pagesRead;
      // Rounded to milliseconds: 1.23456 is written as 1.235.
      j["seconds"] = std::round(c.seconds * 1000.0) / 1000.0;
      if (c.readBack == "differs") {
        ordered_json bytes = ordered_json::array();
        for (const RunReport::ChipCheck::Byte& b : c.bytes)
          bytes.push_back({{"offset", b.offset}, {"expected", Hex(b.expected, 2)}, {"read", Hex(b.actual, 2)}});
        j["difference"] = {{"page", c.page}, {"differing_bytes", c.differing}, {"bytes", bytes}};
      } else {
        j["difference"] = nullptr;
      }
    }
    out[c.chip] = j;
  }
  return out;
}

// These words are stored in the ledger and compared by its readers, so changing one changes the
// file format.
const char* ResultName(RunResult r) {
  switch (r) {
    case RunResult::Completed: return "completed";
    case RunResult::Failed: return "failed";
    case RunResult::Cancelled: return "cancelled";
    case RunResult::NoInstrument: return "no instrument";
  }
  return "";
}

}  // namespace

// Fixed-width UTC text with whole seconds, such as a time part of T07:08:09Z. With four-digit
// years, comparing two of these as strings orders them by time.
std::string UtcNow() {
  using namespace std::chrono;
  auto now = floor<seconds>(system_clock::now());
  auto day = floor<days>(now);
  year_month_day ymd{day};
  // What is left after taking off midnight of the same day, so it splits directly into hours,
  // minutes and seconds.
  hh_mm_ss<seconds> t{now - day};
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(t.hours().count()), static_cast<int>(t.minutes().count()),
                static_cast<int>(t.seconds().count()));
  return out;
}

// Resets the report for a new run, so one object can serve several runs in turn. It takes mu_
// itself and must not be called with it held. The chip pacing is not reset here and carries over
// until ChipPacing is called again.
void RunReport::Begin(const std::string& run, const RunSteps& steps, bool idCodesApplied) {
  std::lock_guard<std::mutex> g(mu_);
  begun_ = true, ended_ = false, hasRun_ = true, failed_ = false;
  run_ = run;
  started_ = UtcNow();
  // Unique among the runs of every PC whose ledgers are put together: the time and 64
  // random bits.
  std::random_device rd;
  char id[40];
  std::snprintf(id, sizeof id, "-%08x%08x", rd(), rd());
  // Only the letters and digits of the start time are kept, so the dashes and colons go and 16
  // characters such as ...T070809Z remain. With the dash and 16 hex digits the id is 33 characters
  // long.
  runId_.clear();
  for (char c : started_)
    if (std::isalnum(static_cast<unsigned char>(c))) runId_ += c;
  runId_ += id;
  pc_ = PcName();
  endedAt_.clear(), port_.clear();
  serial_.reset();
  hardware_.clear(), arm_.clear(), m16c_.clear();
  SetSteps(steps);
  // Ledger lines are numbered from 0 within each run.
  seq_ = 0;
  central_.reset();
  idCodesApplied_ = idCodesApplied;
  phases_.clear(), images_.clear(), restarts_.clear(), incomplete_.clear(), chips_.clear();
  // A log that failed before this run (at start) is still lost: logError_ stays.
  lastCommand_.clear(), lastAnswer_.clear(), problem_.clear(), problemCommand_.clear(), problemAnswer_.clear();
  problemSaid_.clear();
  statusRegister_.reset(), failStatus_.reset();
  failStep_.clear(), failReason_.clear(), failCommand_.clear(), failAnswer_.clear(), failCause_.clear();
  // A starting value, not a verdict: until ended_ is set, Json says "running" and the exit status
  // is 1.
  result_ = RunResult::Completed;
  outcome_.clear();
}

void RunReport::Steps(const RunSteps& steps) {
  std::lock_guard<std::mutex> g(mu_);
  SetSteps(steps);
}

// The array order is data, application, M16C, R8C, bootloader. Json reads the steps back by these
// indexes, so both must change together.
void RunReport::SetSteps(const RunSteps& s) {
  const int steps[5] = {s.ProgData, s.ProgAppli, s.ProgM16C, s.ProgR8C, s.ProgBoot};
  for (int i = 0; i < 5; ++i) steps_[i] = steps[i];
}

// For a report on something other than a run: Json then writes null as the run, and HasRun is
// false. Begin locks mu_ itself, so the lock here can only be taken after it returns.
void RunReport::BeginWithoutRun() {
  Begin("", RunSteps{}, false);
  std::lock_guard<std::mutex> g(mu_);
  hasRun_ = false;
}

bool RunReport::Active() const {
  std::lock_guard<std::mutex> g(mu_);
  return begun_ && !ended_;
}

void RunReport::ChipPacing(const std::string& pacing) {
  std::lock_guard<std::mutex> g(mu_);
  pacing_ = pacing;
}

void RunReport::Port(const std::string& node) {
  std::lock_guard<std::mutex> g(mu_);
  port_ = node;
}
void RunReport::SerialNumber(int number) {
  std::lock_guard<std::mutex> g(mu_);
  serial_ = number;
}
void RunReport::HardwareVersion(const std::string& version) {
  std::lock_guard<std::mutex> g(mu_);
  hardware_ = version;
}
void RunReport::ArmFirmware(const std::string& tag) {
  std::lock_guard<std::mutex> g(mu_);
  arm_ = tag;
}
void RunReport::M16CFirmware(const std::string& tag) {
  std::lock_guard<std::mutex> g(mu_);
  m16c_ = tag;
}

// Ends the open phase with `result`. Does nothing when there is no phase or the last one already
// has an end time, so a closed phase keeps its first result and time.
void RunReport::CloseStep(const char* result) {
  if (phases_.empty() || !phases_.back().ended.empty()) return;
  phases_.back().ended = UtcNow();
  phases_.back().result = result;
  // Measured on the steady clock: the UTC times are whole seconds and may jump.
  const std::chrono::duration<double> d = std::chrono::steady_clock::now() - phases_.back().began;
  phases_.back().seconds = std::round(d.count() * 1000.0) / 1000.0;
}

// Starting a step is what marks the one before as "done"; no separate call ends it. With steps A
// and B and then End(Failed), A is "done" and B is "failed".
void RunReport::Step(const std::string& name) {
  std::lock_guard<std::mutex> g(mu_);
  CloseStep("done");
  phases_.push_back({name, UtcNow(), "", "", std::chrono::steady_clock::now(), std::nullopt});
  // A problem noticed in an earlier step that still ended well says nothing of this one.
  problem_.clear();
  problemSaid_.clear();
  statusRegister_.reset();
}

// Returns the index that ImageDone wants later. A file that can't be hashed is still listed, but
// marked unreadable, so its size and hash are written as null. The other overload locks mu_
// itself, so it is called before the lock is taken here.
int RunReport::Image(const std::string& path, const std::string& target) {
  // Hashed outside the lock: a storage image is megabytes.
  std::string sha256;
  uint64_t size = 0;
  const bool readable = Sha256File(path, &sha256, &size);
  int index = Image(path, target, sha256, size);
  std::lock_guard<std::mutex> g(mu_);
  images_[index].readable = readable;
  return index;
}

// For an image whose hash and size the caller already has; it is taken as readable. Entries are
// only appended during a run, so the index stays valid until the next Begin clears the list.
int RunReport::Image(const std::string& path, const std::string& target, const std::string& sha256, uint64_t size) {
  ImageEntry e;
  e.file = Basename(path);
  e.path = path;
  e.target = target;
  e.started = UtcNow();
  e.sha256 = sha256;
  e.size = size;
  e.readable = true;
  std::lock_guard<std::mutex> g(mu_);
  images_.push_back(std::move(e));
  return static_cast<int>(images_.size()) - 1;
}

void RunReport::Incomplete(const std::string& partition) {
  std::lock_guard<std::mutex> g(mu_);
  incomplete_.push_back(partition);
}

void RunReport::CentralLedger(bool reached, size_t waitingRuns, const std::string& error) {
  std::lock_guard<std::mutex> g(mu_);
  central_ = Central{reached, waitingRuns, error};
}

// The first reason wins, and it outlives the run because Begin leaves it alone.
void RunReport::LogFailure(const std::string& why) {
  std::lock_guard<std::mutex> g(mu_);
  if (logError_.empty()) logError_ = why;
}

void RunReport::ImageDone(int index) {
  std::lock_guard<std::mutex> g(mu_);
  // An index outside the list is ignored.
  if (index >= 0 && index < static_cast<int>(images_.size())) images_[index].completed = true;
}

// `back` left empty means it isn't known whether the instrument returned, and is written as null.
// A restart before the first Step has an empty step name.
void RunReport::Restart(int keys, std::optional<bool> back) {
  std::lock_guard<std::mutex> g(mu_);
  restarts_.push_back({keys, phases_.empty() ? "" : phases_.back().name, UtcNow(), back});
}

// Only the latest exchange is held. The answer is stored raw and is shortened and converted when
// the JSON is written.
void RunReport::Exchange(const std::string& command, const std::string& answer) {
  std::lock_guard<std::mutex> g(mu_);
  lastCommand_ = Trimmed(command);
  lastAnswer_ = answer;
}

// Copies the latest command and answer at this moment, so exchanges sent afterwards, while
// recovering for instance, don't replace the evidence Fail will use. A problem alone doesn't fail
// the run, and the next Step drops it.
void RunReport::Problem(const std::string& why, const std::string& said) {
  std::lock_guard<std::mutex> g(mu_);
  problem_ = why;
  problemSaid_ = said;
  problemCommand_ = lastCommand_;
  problemAnswer_ = lastAnswer_;
}

// The value comes from a register and not from an answer, so a fixed description stands in for the
// command and the answer is emptied.
void RunReport::StatusRegister(int value, const std::string& why) {
  std::lock_guard<std::mutex> g(mu_);
  problem_ = why;
  problemCommand_ = "read status register";
  problemAnswer_.clear();
  problemSaid_.clear();
  statusRegister_ = value;
}

// The caller names the command, since the latest exchange need not be the one at fault. A register
// value noted earlier is dropped so that it isn't reported with this problem.
void RunReport::ChipProblem(const std::string& why, const std::string& command) {
  std::lock_guard<std::mutex> g(mu_);
  problem_ = why;
  problemCommand_ = command;
  problemAnswer_.clear();
  problemSaid_.clear();
  statusRegister_.reset();
}

// A chip checked again replaces its earlier entry in place, so the last check counts and the order
// of first checks stays.
void RunReport::ChipReadBack(const ChipCheck& check) {
  std::lock_guard<std::mutex> g(mu_);
  for (ChipCheck& c : chips_)
    if (c.chip == check.chip) {
      c = check;
      return;
    }
  chips_.push_back(check);
}

void RunReport::Fail(bool lineLost) {
  std::lock_guard<std::mutex> g(mu_);
  // The first failure is kept; later calls, often consequences of it, change nothing until the
  // next Begin.
  if (failed_) return;
  failed_ = true;
  failStep_ = phases_.empty() ? "" : phases_.back().name;
  failCommand_ = lastCommand_;
  failAnswer_ = lastAnswer_;
  // The most certain cause is taken first: a lost line, then a problem noted in this step, then
  // the last command sent, and last plain silence. A lost line outranks a noted problem but still
  // reports the last command and answer.
  if (lineLost) {
    failReason_ = "the line to the instrument was lost (cable pulled or adapter removed)";
  } else if (!problem_.empty()) {
    failReason_ = problem_;
    failCommand_ = problemCommand_;
    failAnswer_ = problemAnswer_;
    failStatus_ = statusRegister_;
    failCause_ = problemSaid_;
  } else if (!lastCommand_.empty()) {
    failReason_ = "no prompt or an unexpected answer after \"" + lastCommand_ + "\"";
  } else {
    failReason_ = "the instrument did not answer";
  }
}

void RunReport::End(RunResult result, const std::string& outcomeKey) {
  std::lock_guard<std::mutex> g(mu_);
  result_ = result;
  outcome_ = outcomeKey;
  // "No instrument" also closes the open phase as "failed". This must run before the report counts
  // as ended, so the last phase has its time and result.
  CloseStep(result == RunResult::Completed ? "done" : result == RunResult::Cancelled ? "cancelled" : "failed");
  endedAt_ = UtcNow();
  ended_ = true;
}

RunOutcome RunReport::Outcome() const {
  std::lock_guard<std::mutex> g(mu_);
  RunOutcome o;
  o.result = result_;
  o.outcome = outcome_;
  // The failure details are filled only after Fail. They don't depend on the result, so a run that
  // ended as cancelled can still carry them.
  if (failed_) o.step = failStep_, o.reason = failReason_, o.command = failCommand_, o.answer = failAnswer_, o.said = failCause_;
  return o;
}

bool RunReport::HasFailure() const {
  std::lock_guard<std::mutex> g(mu_);
  return failed_;
}

// Can be called while the run is still going: the result is then "running" and values not yet
// known are null.
std::string RunReport::Json() const {
  std::lock_guard<std::mutex> g(mu_);
  ordered_json j;
  j["format"] = "velmar-loader run report";
  j["format_version"] = 1;
  j["loader_version"] = VELMAR_VERSION;
  j["run"] = hasRun_ ? ordered_json(run_) : ordered_json(nullptr);
  j["started"] = started_;
  j["ended"] = OrNull(endedAt_);
  j["port"] = OrNull(port_);
  j["instrument"] = {{"serial_number", serial_ ? ordered_json(*serial_) : ordered_json(nullptr)},
                     {"hardware_version", OrNull(hardware_)},
                     {"arm_firmware", OrNull(Text(arm_))},
                     {"m16c_firmware", OrNull(Text(m16c_))}};
  j["steps"] = {{"data", steps_[0] != 0},
                {"application", steps_[1] != 0},
                {"m16c", steps_[2] != 0},
                {"r8c", steps_[3] != 0},
                {"bootloader", steps_[4] != 0}};
  ordered_json images = ordered_json::array();
  for (const ImageEntry& e : images_) {
    images.push_back({{"file", e.file},
                      {"path", e.path},
                      {"target", e.target},
                      {"size", e.readable ? ordered_json(e.size) : ordered_json(nullptr)},
                      {"sha256", e.readable ? ordered_json(e.sha256) : ordered_json(nullptr)},
                      {"started", e.started},
                      {"completed", e.completed}});
  }
  j["images"] = images;
  j["id_codes"] = idCodesApplied_ ? "applied" : "default";
  j["chip_pacing"] = pacing_;
  j["incomplete_partitions"] = incomplete_;
  j["chips"] = Chips(chips_, /*whole=*/true);
  j["log_error"] = OrNull(logError_);
  if (central_)
    j["central_ledger"] = {{"reached", central_->reached},
                           {"waiting_runs", central_->waitingRuns},
                           {"error", OrNull(central_->error)}};
  else
    j["central_ledger"] = nullptr;
  ordered_json phases = ordered_json::array();
  for (const Phase& p : phases_)
    phases.push_back({{"name", p.name},
                      {"started", p.started},
                      {"ended", OrNull(p.ended)},
                      {"result", OrNull(p.result)},
                      {"seconds", p.seconds ? ordered_json(*p.seconds) : ordered_json(nullptr)}});
  j["phases"] = phases;
  ordered_json restarts = ordered_json::array();
  for (const RestartEntry& r : restarts_)
    restarts.push_back({{"keys", r.keys},
                        {"step", r.step},
                        {"at", r.at},
                        {"back", r.back ? ordered_json(*r.back) : ordered_json(nullptr)}});
  j["restarts"] = restarts;
  j["result"] = ended_ ? ordered_json(ResultName(result_)) : ordered_json("running");
  j["outcome"] = OrNull(outcome_);
  if (failed_) {
    char srd[8] = "";
    // Masked to 16 bits so that exactly four digits follow the 0x and the text fits the buffer:
    // 0x80 gives "0x0080".
    if (failStatus_) std::snprintf(srd, sizeof srd, "0x%04X", *failStatus_ & 0xFFFF);
    j["failure"] = {{"step", failStep_},
                    {"reason", Text(failReason_)},
                    {"command", OrNull(Text(failCommand_))},
                    {"answer", OrNull(Text(failAnswer_))},
                    {"status_register", failStatus_ ? ordered_json(srd) : ordered_json(nullptr)},
                    {"cause", OrNull(Text(failCause_))}};
  } else {
    j["failure"] = nullptr;
  }
  // With `replace`, bytes that aren't valid UTF-8, in a file name for example, become replacement
  // characters; the default handler would throw and the report would be lost.
  return j.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

// Each call uses up a sequence number, so call it once for each line that is really written.
// Events other than "end" carry only the run's identity and the target; `before` is used by "end"
// alone.
std::string RunReport::LedgerLine(const std::string& event, const LedgerTags& before, const std::string& target) {
  std::lock_guard<std::mutex> g(mu_);
  ordered_json j;
  j["event"] = event;
  j["run_id"] = runId_;
  j["seq"] = seq_++;
  j["at"] = UtcNow();
  // Left out when empty, unlike the other fields, which are written as null.
  if (!target.empty()) j["target"] = target;
  j["run"] = run_;
  j["started"] = started_;
  j["loader_version"] = VELMAR_VERSION;
  j["pc"] = OrNull(pc_);
  j["port"] = OrNull(port_);
  j["serial_number"] = serial_ ? ordered_json(*serial_) : ordered_json(nullptr);
  j["hardware_version"] = OrNull(hardware_);
  if (event == "end") {
    j["ended"] = OrNull(endedAt_);
    j["firmware_before"] = {{"arm", OrNull(Text(before.arm))}, {"m16c", OrNull(Text(before.m16c))}};
    j["firmware_after"] = {{"arm", OrNull(Text(arm_))}, {"m16c", OrNull(Text(m16c_))}};
    ordered_json images = ordered_json::array();
    for (const ImageEntry& e : images_)
      images.push_back({{"target", e.target},
                        {"file", e.file},
                        {"sha256", e.readable ? ordered_json(e.sha256) : ordered_json(nullptr)},
                        {"completed", e.completed}});
    j["images"] = images;
    j["chips"] = Chips(chips_, /*whole=*/false);
    // An "end" line made before End was called says "interrupted", the same word the ledger uses
    // for a run without an end line.
    j["result"] = ended_ ? ResultName(result_) : "interrupted";
    j["outcome"] = OrNull(outcome_);
    j["failure_reason"] = failed_ ? ordered_json(Text(failReason_)) : ordered_json(nullptr);
    j["failure_step"] = failed_ ? OrNull(failStep_) : ordered_json(nullptr);
    j["failure_cause"] = failed_ ? OrNull(Text(failCause_)) : ordered_json(nullptr);
    // Each phase's time: where runs spend it, and which phase a slow bench drags.
    ordered_json phases = ordered_json::array();
    for (const Phase& p : phases_)
      phases.push_back({{"name", p.name},
                        {"result", OrNull(p.result)},
                        {"seconds", p.seconds ? ordered_json(*p.seconds) : ordered_json(nullptr)}});
    j["phases"] = phases;
  }
  // The indent of -1 puts the whole object on one line, which the ledger needs because it is read
  // line by line.
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

std::string RunReport::RunId() const {
  std::lock_guard<std::mutex> g(mu_);
  return runId_;
}

std::optional<int> RunReport::Serial() const {
  std::lock_guard<std::mutex> g(mu_);
  return serial_;
}

bool RunReport::HasRun() const {
  std::lock_guard<std::mutex> g(mu_);
  return begun_ && hasRun_;
}

int RunReport::ExitStatus() const {
  std::lock_guard<std::mutex> g(mu_);
  return ExitStatusLocked();
}

// Copies everything under one lock, so the fields belong to the same moment; separate getters
// could mix the state before and after a change.
RunReport::Glance RunReport::Look() const {
  std::lock_guard<std::mutex> g(mu_);
  Glance out;
  out.run = run_;
  out.runId = runId_;
  out.result = ended_ ? ResultName(result_) : "running";
  out.outcome = outcome_;
  out.step = phases_.empty() ? std::string() : phases_.back().name;
  out.hardware = hardware_, out.arm = arm_, out.m16c = m16c_;
  out.serial = serial_;
  out.hasRun = begun_ && hasRun_;
  out.active = begun_ && !ended_;
  out.exitStatus = ExitStatusLocked();
  return out;
}

// 0 when nothing was begun or the run completed, 1 for a failure, a missing instrument or a run
// still going, 2 when cancelled. Split from ExitStatus because Look needs it with mu_ already
// held, and locking a std::mutex twice in one thread is undefined.
int RunReport::ExitStatusLocked() const {
  if (!begun_) return 0;
  switch (result_) {
    case RunResult::Completed: return ended_ ? 0 : 1;
    case RunResult::Failed:
    case RunResult::NoInstrument: return 1;
    case RunResult::Cancelled: return 2;
  }
  return 1;
}

}  // namespace velmar
