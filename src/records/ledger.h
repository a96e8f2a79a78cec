// "Velmar-history.jsonl": the service ledger. Every run appends a line when it starts, one
// when the instrument has said its serial number, and one when it ends; lines are never
// rewritten. Reading joins the lines of one run by its id.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmar {

constexpr const char* kLedgerFile = "Velmar-history.jsonl";

struct LedgerTags {
  std::string arm, m16c;
};

struct LedgerImage {
  std::string target, file, sha256;
  bool completed = false;
};

// A partition or chip about to be erased ("erase"), or written whole ("written"): written
// and flushed before the erase is sent, so a killed loader or a power cut leaves the evidence.
struct LedgerStep {
  std::string event, target;
  bool operator==(const LedgerStep&) const = default;
};

struct LedgerRun {
  std::string id, run, started, ended, loaderVersion, pc, port;
  std::optional<int> serial;
  std::string hardware;
  LedgerTags before, after;
  std::vector<LedgerImage> images;
  // "completed", "failed", "cancelled", "no instrument"; "interrupted" for a run with no
  // end line (the loader was killed, the PC lost power, or it still runs).
  std::string result = "interrupted";
  std::string outcome, reason;
  // The step that failed and the instrument's words for it (end lines of loaders since
  // schema 2); "" when not said.
  std::string failureStep, failureCause;
  std::vector<LedgerStep> steps;  // in the order they were written
  bool endRead = false;            // its end line was read: no line of it follows
};

// The partitions and chips (targets as the ledger names them) that the runs of the instrument
// `serial` erased and never wrote whole since, oldest first. A run that did not touch a
// target leaves its state as the run before left it. Only the serial number the instrument
// said names it: a port is where an instrument was, never which one it is.
std::vector<std::string> LeftErased(const std::vector<LedgerRun>& runs, int serial);

// An instrument the records say was left with something erased.
struct ErasedInstrument {
  std::optional<int> serial;  // none: the run that erased it never read its serial number
  std::string port;           // where it was last seen
  std::vector<std::string> targets;
  bool Bootloader() const;
};
// Every instrument left with something erased, by serial number, in the order they were
// last seen; a run without a serial number stands for an instrument of its own.
std::vector<ErasedInstrument> ErasedInstruments(const std::vector<LedgerRun>& runs);
// The runs of the two records of the same steps (the ledger of a work folder, the program
// folder's record of erasures) as one: a run in both keeps the longer list of its steps; the
// record's order stands, a run only the ledger holds goes where its start puts it.
std::vector<LedgerRun> MergeRuns(const std::vector<LedgerRun>& ledger, const std::vector<LedgerRun>& record);

// Beside the ini: the erase and written lines of every run of this program folder, whichever
// folder it was started from, so that a start from another folder, or after the ledger was
// lost, still knows what was left erased.
constexpr const char* kErasuresFile = "Velmar-erasures.jsonl";

// No run writes a line this long; a longer one is skipped unread.
constexpr size_t kLedgerLineLimit = 64 * 1024;

// Joins the ledger's lines, fed one at a time, into runs by their id.
class LedgerReader {
 public:
  // Without `details` a run keeps no images, outcome or reason: what a loader asks of its
  // ledger (tags, erased targets, serial numbers) at a fraction of the memory.
  explicit LedgerReader(bool details = true) : details_(details) {}
  void Line(std::string line);  // without its line feed
  void TooLong() { ++tooLong_, ++skipped_; }
  std::vector<LedgerRun> Runs() const { return runs_; }
  const std::vector<LedgerRun>& All() const { return runs_; }
  int Skipped() const { return skipped_; }
  int TooLongLines() const { return tooLong_; }
  // Read as a stream (Runs and All are then not used): the first run still held, taken out
  // when its end line was read, or whatever it is when `force`. In the order runs began.
  bool TakeFirst(LedgerRun* run, bool force);
  size_t Held() const { return runs_.size() - first_; }

 private:
  std::vector<LedgerRun> runs_;
  std::map<std::string, size_t> byId_;
  size_t first_ = 0;  // runs before it were taken
  int skipped_ = 0, tooLong_ = 0;
  bool details_ = true;
};

// Runs a stream holds while it waits for the first one's end: a run that has not ended after
// this many others began was cut off (the loader killed) and is handed on as it is.
constexpr size_t kLedgerStreamWindow = 4096;

// The runs of a ledger file handed to `each` one at a time, in the order they began, each
// once its end line was read (or, cut off, as it is): memory for the window of runs, not for
// the file. At most `upTo` bytes are read (the file's size at a first pass, so a second one
// sees the same runs while benches append); -1 for all.
bool StreamLedgerFile(const std::string& path, const std::function<void(const LedgerRun&)>& each, int* skipped = nullptr,
                      int* tooLong = nullptr, long long upTo = -1);

// The runs in the order they started. Lines that do not read (a line cut short by a
// crash, a stray edit, one past kLedgerLineLimit) are skipped and counted in `skipped`.
std::vector<LedgerRun> ParseLedger(const std::string& text, int* skipped = nullptr);
// The same from the file, read line by line; false when it cannot be read.
bool ReadLedgerFile(const std::string& path, std::vector<LedgerRun>* runs, int* skipped = nullptr,
                    int* tooLong = nullptr);

// The runs of a ledger file kept as it grows: each look reads only the lines appended since
// the last one, so a run's end and a click do not read a long history again. A last line
// without its line feed waits for it. Safe from several threads.
class LedgerFollower {
 public:
  explicit LedgerFollower(std::string path) : path_(std::move(path)) {}
  bool Refresh();  // false when the file cannot be read
  std::vector<LedgerRun> Runs() const;
  // f(runs) under the lock, without a copy.
  template <class F>
  auto Look(F f) const {
    std::lock_guard<std::mutex> g(mu_);
    return f(reader_.All());
  }

 private:
  mutable std::mutex mu_;
  std::string path_;
  LedgerReader reader_{false};
  long long offset_ = 0;
};

// The table `--history` prints, and the same as CSV; only `serial`'s runs when given.
// `withPc` adds the PC's column: the service center's ledger holds every bench's runs.
std::string HistoryTable(const std::vector<LedgerRun>& runs, std::optional<int> serial, bool withPc = false);
std::string HistoryCsv(const std::vector<LedgerRun>& runs, std::optional<int> serial);

// The same a row at a time, for a history of any size: every row fitted first (the columns'
// widths), then the header and each row printed.
class HistoryTablePrinter {
 public:
  explicit HistoryTablePrinter(bool withPc = false);
  void Fit(const LedgerRun& r);
  std::string Header() const;
  std::string Row(const LedgerRun& r) const;

 private:
  std::vector<std::string> Cells(const LedgerRun& r) const;
  std::string Line(const std::vector<std::string>& cells) const;
  std::vector<std::string> header_;
  std::vector<size_t> widths_;
  bool withPc_;
};
std::string HistoryCsvHeader();
std::string HistoryCsvRow(const LedgerRun& r);

// The instruments by the firmware their last completed update left on them (`--tags`): which
// ones still run an old release. Most instruments first; "-" for instruments never updated
// to the end here.
struct TagCount {
  LedgerTags tags;
  std::vector<int> serials;
};
std::vector<TagCount> CountTags(const std::vector<LedgerRun>& runs);
// The same, fed a run at a time in the order they began.
class TagCounter {
 public:
  void Add(const LedgerRun& r);
  std::vector<TagCount> Counts() const;

 private:
  std::map<int, LedgerTags> last_;  // serial number → what its last completed update left
};
std::string TagsTable(const std::vector<TagCount>& counts);
std::string TagsCsv(const std::vector<TagCount>& counts);

// The tags the last completed run of `serial` left on the instrument (other than `except`).
std::optional<LedgerTags> LastTags(const std::vector<LedgerRun>& runs, int serial, const std::string& except);

// "12:34" or "1 h 02 min" between two UTC times of the ledger; "" when either is missing.
std::string Duration(const std::string& from, const std::string& to);

}  // namespace velmar
