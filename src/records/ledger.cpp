/*
 * Rebuilds runs from the ledger's JSON lines and turns them into tables, CSV and answers about
 * instruments. Text or a file is cut into lines, and LedgerReader::Line folds each into the run
 * its id names; callers take the runs all at once, one by one as they finish (StreamLedgerFile),
 * or keep up with a growing file (LedgerFollower). The queries rely on the order of the runs,
 * oldest first, to tell which erasure or update came last. HistoryTablePrinter needs the rows in
 * Fit before it prints the header, or the columns do not line up.
 */
#include "records/ledger.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/system.h"
#include "catalogue/catalogue.h"

namespace velmar {
namespace {

using nlohmann::json;

// A missing key and a value that is no string both give "", so callers have one empty case to test
// and no exception to catch.
std::string Str(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

LedgerTags Tags(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_object()) return {};
  return {Str(*it, "arm"), Str(*it, "m16c")};
}

// Seconds since 1970 of "YYYY-MM-DDTHH:MM:SSZ"; nullopt for anything else.
std::optional<long long> UtcSeconds(const std::string& t) {
  int y, mo, d, h, mi, s;
  char z = 0;
  // All seven conversions must succeed and the last must be Z, so a time cut short or without its
  // zone is refused rather than compared with UTC ones.
  if (std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &z) != 7 || z != 'Z') return std::nullopt;
  using namespace std::chrono;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Second 60 is let through for a leap second; the calendar check turns away days such as 30
  // February.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  // Whole days, then the time of day: "1970-01-02T00:01:05Z" gives 86400 + 0 + 60 + 5 = 86465.
  return sys_days{ymd}.time_since_epoch().count() * 86400LL + h * 3600 + mi * 60 + s;
}

// Characters, not bytes: the arrow and instrument texts are UTF-8.
size_t Width(const std::string& s) {
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted: the arrow takes
  // three bytes and counts as one.
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string OrDash(const std::string& s) { return s.empty() ? "-" : s; }

std::string Change(const std::string& before, const std::string& after) { return OrDash(before) + " → " + OrDash(after); }

std::string CsvField(const std::string& cell) {
  // A cell that a spreadsheet would take for a formula gets the usual leading apostrophe.
  const std::string s = !cell.empty() && std::string("=+-@\t\r").find(cell[0]) != std::string::npos ? "'" + cell : cell;
  // Quotes go only around a cell with a comma, a quote or a line break in it. Inner quotes are
  // doubled, so 5" pipe becomes "5"" pipe".
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// A table cell as a terminal may show it: control bytes (an escape sequence, and here a
// line break or a tab too, which would break the table) as visible "\xNN".
std::string Visible(const std::string& s) {
  // A tab or line break that VisibleControls lets through is caught here: a line feed becomes the
  // four characters \x0A and the row stays on one line.
  std::string out;
  for (char c : VisibleControls(s)) {
    if (c == '\t' || c == '\r' || c == '\n') {
      char e[8];
      std::snprintf(e, sizeof e, "\\x%02X", static_cast<unsigned char>(c));
      out += e;
    } else {
      out += c;
    }
  }
  return out;
}

// Without a serial number asked for, each run passes; with one, a run that has none does not
// match.
bool Selected(const LedgerRun& r, std::optional<int> serial) { return !serial || r.serial == serial; }

}  // namespace

void LedgerReader::Line(std::string line) {
  // Windows line endings leave a carriage return here. A line that is empty without it is passed
  // over and not counted as skipped.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return;
  {
    // With exceptions off, a broken line parses to a value that is no object, so id and event stay
    // empty and the test below counts the line as skipped.
    json j = json::parse(line, nullptr, /*allow_exceptions=*/false);
    const std::string id = j.is_object() ? Str(j, "run_id") : "";
    const std::string event = j.is_object() ? Str(j, "event") : "";
    const bool step = event == "erase" || event == "written";
    // An erase or written line must name its target: without one it could not be paired with its
    // counterpart.
    if (id.empty() || (event != "start" && event != "instrument" && event != "end" && !step) ||
        (step && Str(j, "target").empty())) {
      ++skipped_;
      return;
    }
    // emplace leaves an existing entry alone and returns it, so the first line of an id opens a
    // run and later ones find it, even when the lines of several runs are mixed. An index is kept,
    // not a pointer, because runs_ moves its elements as it grows.
    auto [it, fresh] = byId_.emplace(id, runs_.size());
    if (fresh) {
      runs_.emplace_back();
      runs_.back().id = id;
    }
    LedgerRun& r = runs_[it->second];
    // Every line repeats what is known by then; a later line only adds to it.
    auto take = [&](std::string& field, const char* key) {
      std::string v = Str(j, key);
      if (!v.empty()) field = v;
    };
    take(r.run, "run");
    take(r.started, "started");
    take(r.loaderVersion, "loader_version");
    take(r.pc, "pc");
    take(r.port, "port");
    take(r.hardware, "hardware_version");
    if (auto s = j.find("serial_number"); s != j.end() && s->is_number_integer()) {
      // Checked before the cast: a number outside int's range would otherwise turn into some other
      // instrument's.
      const long long n = s->get<long long>();
      if (n >= 0 && n <= std::numeric_limits<int>::max()) r.serial = static_cast<int>(n);
    }
    // Kept in file order, repeats included, because LeftErased replays them.
    if (step) r.steps.push_back({event, Str(j, "target")});
    // The rest is for the end line, which is also what lets TakeFirst release the run without
    // `force`.
    if (event != "end") return;
    r.endRead = true;
    take(r.ended, "ended");
    r.before = Tags(j, "firmware_before");
    r.after = Tags(j, "firmware_after");
    r.result = Str(j, "result").empty() ? "interrupted" : Str(j, "result");
    // A reader without details leaves outcome, reasons and images empty, so each run it holds
    // takes less memory.
    if (!details_) return;
    r.outcome = Str(j, "outcome");
    r.reason = Str(j, "failure_reason");
    r.failureStep = Str(j, "failure_step");
    r.failureCause = Str(j, "failure_cause");
    // A second end line for the same run replaces the list instead of doubling it.
    r.images.clear();
    if (auto im = j.find("images"); im != j.end() && im->is_array()) {
      for (const json& e : *im) {
        if (!e.is_object()) continue;
        auto done = e.find("completed");
        r.images.push_back({Str(e, "target"), Str(e, "file"), Str(e, "sha256"), done != e.end() && done->is_boolean() && done->get<bool>()});
      }
    }
  }
}

bool LedgerReader::TakeFirst(LedgerRun* run, bool force) {
  // Runs leave in the order they began: one without its end line holds back those behind it,
  // finished or not, unless `force` is set.
  if (first_ >= runs_.size() || (!force && !runs_[first_].endRead)) return false;
  *run = std::move(runs_[first_]);
  // The id is read from `run` because the held element has just been moved from. Once it is
  // forgotten, a further line with this id opens a new run.
  byId_.erase(run->id);
  ++first_;
  // What was taken goes, now and then: the indices of what is held move down with it.
  if (first_ >= 1024 && first_ * 2 >= runs_.size()) {
    // Waiting until at least half of the vector is taken keeps the moving cheap. With 1024 taken
    // of 1500, the run at index 1100 moves to 76; the ids of taken runs are already gone, so no
    // index drops below 0.
    runs_.erase(runs_.begin(), runs_.begin() + static_cast<long>(first_));
    for (auto& [id, at] : byId_) at -= first_;
    first_ = 0;
  }
  return true;
}

std::vector<LedgerRun> ParseLedger(const std::string& text, int* skipped) {
  LedgerReader reader;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    // The last line may lack its line feed; it then ends with the text, and `at` passes the size
    // and stops the loop.
    if (nl == std::string::npos) nl = text.size();
    if (nl - at > kLedgerLineLimit)
      reader.TooLong();
    else
      reader.Line(text.substr(at, nl - at));
    at = nl + 1;
  }
  if (skipped) *skipped = reader.Skipped();
  return reader.Runs();
}

namespace {

// Feeds the lines of `f` from where it stands, in chunks: a large ledger costs the runs it
// holds, not its size, and a line past the limit (no run writes one) is skipped without being
// kept. `consumed` gets the bytes up to the end of the last whole line; a last line without
// its line feed is fed only when `partialToo` (it may be a line still being written).
// `upTo` bounds the bytes read (-1: none); `afterLine` runs after each line fed.
bool FeedLines(std::FILE* f, LedgerReader& reader, bool partialToo, long long* consumed, long long upTo = -1,
               const std::function<void()>& afterLine = nullptr) {
  std::string line;
  bool dropping = false;
  // `at` counts the bytes read, `whole` those up to the last line feed. After "abc\nde" they are 6
  // and 4, and a caller that resumes at 4 reads "de" again once it is complete.
  long long at = 0, whole = 0;
  std::vector<char> chunk(64 * 1024);
  size_t n;
  while ((upTo < 0 || at < upTo) &&
         (n = std::fread(chunk.data(), 1,
                         upTo < 0 ? chunk.size() : std::min<size_t>(chunk.size(), static_cast<size_t>(upTo - at)), f)) > 0) {
    for (size_t i = 0; i < n; ++i) {
      const char c = chunk[i];
      ++at;
      if (c == '\n') {
        // A line that is too long is counted here, at its line feed, and so once however many
        // chunks it spans.
        if (dropping)
          reader.TooLong();
        else
          reader.Line(std::move(line));
        // Needed after the move too, which leaves the string's content unspecified.
        line.clear();
        dropping = false;
        whole = at;
        if (afterLine) afterLine();
      } else if (!dropping) {
        line += c;
        // A line of exactly the limit is kept. One byte more gives the memory back, and the rest
        // is read past until the line feed.
        if (line.size() > kLedgerLineLimit) {
          dropping = true;
          line.clear();
          line.shrink_to_fit();
        }
      }
    }
  }
  // fread returns 0 at the end of the file and on an error alike; ferror tells the two apart.
  const bool ok = !std::ferror(f);
  if (partialToo) {
    // When the file ended with a line feed the line is empty here, and Line ignores it.
    if (dropping)
      reader.TooLong();
    else
      reader.Line(std::move(line));
    whole = at;
  }
  if (consumed) *consumed = whole;
  return ok;
}

}  // namespace

bool ReadLedgerFile(const std::string& path, std::vector<LedgerRun>* runs, int* skipped, int* tooLong) {
  // A device or a pipe in the ledger's place would be read without end.
  if (!IsPlainFile(path)) return false;
  std::FILE* f = OpenFile(path, "rb");
  if (!f) return false;
  LedgerReader reader;
  // After a read error the caller still gets the runs read so far, along with false.
  const bool ok = FeedLines(f, reader, /*partialToo=*/true, nullptr);
  std::fclose(f);
  *runs = reader.Runs();
  if (skipped) *skipped = reader.Skipped();
  if (tooLong) *tooLong = reader.TooLongLines();
  return ok;
}

bool StreamLedgerFile(const std::string& path, const std::function<void(const LedgerRun&)>& each, int* skipped,
                      int* tooLong, long long upTo) {
  if (!IsPlainFile(path)) return false;  // a device in its place would be read without end
  std::FILE* f = OpenFile(path, "rb");
  if (!f) return false;
  LedgerReader reader;
  LedgerRun run;
  // Hands over finished runs from the front. When more than kLedgerStreamWindow are held, the
  // oldest goes even without its end line, so one interrupted run cannot make the whole file pile
  // up behind it. If more of its lines follow, they arrive as a separate run.
  auto drain = [&](bool all) {
    while (reader.TakeFirst(&run, all || reader.Held() > kLedgerStreamWindow)) each(run);
  };
  const bool ok = FeedLines(f, reader, /*partialToo=*/true, nullptr, upTo, [&] { drain(false); });
  std::fclose(f);
  // The runs still held have no further lines to wait for, so they go out unfinished, after a read
  // error as well.
  drain(true);
  if (skipped) *skipped = reader.Skipped();
  if (tooLong) *tooLong = reader.TooLongLines();
  return ok;
}

bool LedgerFollower::Refresh() {
  // Held for the whole read, so Runs does not see a reader in the middle of a change.
  std::lock_guard<std::mutex> g(mu_);
  if (!IsPlainFile(path_)) return false;  // a device in its place would be read without end
  std::FILE* f = OpenFile(path_, "rb");
  if (!f) return false;
  // A ledger only grows; a shorter one was replaced or cut: read it anew.
  std::fseek(f, 0, SEEK_END);
  const long long size = std::ftell(f);
  if (size < offset_) {
    // Reader and offset are reset together: runs of the old content would otherwise mix with those
    // of the new.
    reader_ = LedgerReader(false);
    offset_ = 0;
  }
  long long consumed = 0;
  // A last line without its line feed may still be in the making, so it is not fed and not
  // consumed; the next Refresh starts at its first byte. If the seek fails, nothing is consumed
  // and the offset stays.
  const bool ok = std::fseek(f, static_cast<long>(offset_), SEEK_SET) == 0 && FeedLines(f, reader_, false, &consumed);
  std::fclose(f);
  offset_ += consumed;
  return ok;
}

std::vector<LedgerRun> LedgerFollower::Runs() const {
  std::lock_guard<std::mutex> g(mu_);
  // The copy is made while the lock is held, so a later Refresh does not change what the caller
  // got.
  return reader_.Runs();
}

std::vector<std::string> LeftErased(const std::vector<LedgerRun>& runs, int serial) {
  // Replays the instrument's steps across all its runs: an erase adds the target once, a written
  // takes it out. Erase A, erase B, written A leaves B. Runs out of order would give a wrong
  // answer, as a write placed before its erase clears nothing.
  std::vector<std::string> erased;
  for (const LedgerRun& r : runs) {
    if (r.serial != serial) continue;
    for (const LedgerStep& st : r.steps) {
      auto at = std::find(erased.begin(), erased.end(), st.target);
      if (st.event == "erase" && at == erased.end()) erased.push_back(st.target);
      if (st.event == "written" && at != erased.end()) erased.erase(at);
    }
  }
  return erased;
}

bool ErasedInstrument::Bootloader() const {
  return std::find(targets.begin(), targets.end(), "/dev/hd/hdb") != targets.end();
}

std::vector<ErasedInstrument> ErasedInstruments(const std::vector<LedgerRun>& runs) {
  std::vector<ErasedInstrument> out;
  std::vector<int> seen;
  // Walks from the newest run back, so the port is that of the latest run with steps. The targets
  // still come from all of the instrument's runs, which is why each serial number is dealt with
  // once.
  for (auto r = runs.rbegin(); r != runs.rend(); ++r) {
    if (r->steps.empty()) continue;
    ErasedInstrument e;
    e.port = r->port;
    if (r->serial) {
      if (std::find(seen.begin(), seen.end(), *r->serial) != seen.end()) continue;
      seen.push_back(*r->serial);
      e.serial = r->serial;
      e.targets = LeftErased(runs, *r->serial);
    } else {
      // Without a serial number nothing ties this run to another: its steps are weighed alone, and
      // a later run does not clear them.
      for (const LedgerStep& st : r->steps) {
        auto at = std::find(e.targets.begin(), e.targets.end(), st.target);
        if (st.event == "erase" && at == e.targets.end()) e.targets.push_back(st.target);
        if (st.event == "written" && at != e.targets.end()) e.targets.erase(at);
      }
    }
    // Inserting at the front undoes the backward walk, so the result is oldest first again.
    if (!e.targets.empty()) out.insert(out.begin(), std::move(e));
  }
  return out;
}

std::vector<LedgerRun> MergeRuns(const std::vector<LedgerRun>& ledger, const std::vector<LedgerRun>& record) {
  // The record of erasures is appended to by every run of the program folder: its order is the
  // order the steps happened in. A run only a ledger holds (one written before the record
  // existed) goes where its start puts it.
  std::vector<LedgerRun> out = record;
  for (const LedgerRun& r : ledger) {
    auto same = std::find_if(out.begin(), out.end(), [&](const LedgerRun& o) { return o.id == r.id; });
    if (same != out.end()) {
      // The longer list replaces the shorter one whole; joining them would repeat the steps both
      // hold.
      if (r.steps.size() > same->steps.size()) same->steps = r.steps;
      if (!same->serial) same->serial = r.serial;
      if (same->port.empty()) same->port = r.port;
      continue;
    }
    // These times sort as text. Between record runs of 10:00 and 12:00, a ledger run of 11:00 goes
    // in the middle; with no later start to be found it goes to the end. Runs without a start are
    // passed over, as they say nothing about order.
    auto later = std::find_if(out.begin(), out.end(),
                              [&](const LedgerRun& o) { return !o.started.empty() && o.started > r.started; });
    out.insert(later, r);
  }
  return out;
}

std::string Duration(const std::string& from, const std::string& to) {
  auto a = UtcSeconds(from), b = UtcSeconds(to);
  if (!a || !b || *b < *a) return "";
  // 125 seconds give "2:05" and 3725 give "1 h 02 min": from an hour up the seconds are dropped.
  // An end before the start, as after a clock change, gives "".
  long long s = *b - *a;
  char out[32];
  if (s >= 3600)
    std::snprintf(out, sizeof out, "%lld h %02lld min", s / 3600, s % 3600 / 60);
  else
    std::snprintf(out, sizeof out, "%lld:%02lld", s / 60, s % 60);
  return out;
}

namespace {

// Columns as wide as their widest cell, two spaces apart; no trailing blanks.
std::string Columns(const std::vector<std::vector<std::string>>& rows) {
  // There must be at least one row, and none may have more cells than the first, which sets the
  // number of widths.
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], Width(row[c]));
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 < row.size()) line += std::string(widths[c] - Width(row[c]) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

}  // namespace

HistoryTablePrinter::HistoryTablePrinter(bool withPc)
    : header_{"date (UTC)", "serial", "hardware", "run", "ARM firmware before → after", "M16C firmware before → after",
              "outcome", "duration", "reason"},
      withPc_(withPc) {
  // The same place as in Cells; if the two differed, values would stand under the wrong headings.
  if (withPc) header_.insert(header_.begin() + 1, "PC");
  for (const std::string& cell : header_) widths_.push_back(Width(cell));
}

std::vector<std::string> HistoryTablePrinter::Cells(const LedgerRun& r) const {
  // "2026-12-16T09:30:00Z" becomes "2026-12-16 09:30"; a shorter text is kept as it is.
  std::string date = r.started.size() >= 16 ? r.started.substr(0, 10) + " " + r.started.substr(11, 5) : r.started;
  std::vector<std::string> row{OrDash(date), r.serial ? std::to_string(*r.serial) : "-", OrDash(r.hardware), OrDash(r.run),
                               Change(r.before.arm, r.after.arm), Change(r.before.m16c, r.after.m16c), r.result,
                               OrDash(Duration(r.started, r.ended)), r.reason};
  if (withPc_) row.insert(row.begin() + 1, OrDash(r.pc));
  // Comes after the cells are built, so that Fit measures the same text that Row prints.
  for (std::string& cell : row) cell = Visible(cell);
  return row;
}

void HistoryTablePrinter::Fit(const LedgerRun& r) {
  const std::vector<std::string> row = Cells(r);
  for (size_t c = 0; c < row.size(); ++c) widths_[c] = std::max(widths_[c], Width(row[c]));
}

// Columns as wide as their widest cell, two spaces apart; no trailing blanks.
std::string HistoryTablePrinter::Line(const std::vector<std::string>& row) const {
  std::string line;
  for (size_t c = 0; c < row.size(); ++c) {
    line += row[c];
    // A row that was not given to Fit can be wider than its column. The min keeps the unsigned
    // subtraction from wrapping round: a cell of 6 in a column of 4 gets the two spaces and no
    // more.
    if (c + 1 < row.size()) line += std::string(widths_[c] - std::min(widths_[c], Width(row[c])) + 2, ' ');
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

std::string HistoryTablePrinter::Header() const { return Line(header_); }

std::string HistoryTablePrinter::Row(const LedgerRun& r) const { return Line(Cells(r)); }

std::string HistoryTable(const std::vector<LedgerRun>& runs, std::optional<int> serial, bool withPc) {
  // Two passes: the header is printed first and already needs the final widths. Runs that are not
  // selected do not widen the columns.
  HistoryTablePrinter table(withPc);
  for (const LedgerRun& r : runs)
    if (Selected(r, serial)) table.Fit(r);
  std::string out = table.Header();
  for (const LedgerRun& r : runs)
    if (Selected(r, serial)) out += table.Row(r);
  return out;
}

// A completed update replaces the tags, so the latest one added wins. With another run try_emplace
// adds empty tags only if the instrument is new, so a failure does not wipe known tags and an
// instrument never updated is still counted.
void TagCounter::Add(const LedgerRun& r) {
  if (!r.serial) return;
  if (r.result == "completed" && r.run == "update")
    last_[*r.serial] = r.after;
  else
    last_.try_emplace(*r.serial);
}

std::vector<TagCount> CountTags(const std::vector<LedgerRun>& runs) {
  TagCounter counter;
  for (const LedgerRun& r : runs) counter.Add(r);
  return counter.Counts();
}

std::vector<TagCount> TagCounter::Counts() const {
  // Turns the map round, from the tags of each instrument to the instruments of each pair of tags.
  std::map<std::pair<std::string, std::string>, std::vector<int>> by;
  for (const auto& [serial, tags] : last_) by[{tags.arm, tags.m16c}].push_back(serial);
  std::vector<TagCount> out;
  for (auto& [tags, serials] : by) out.push_back({{tags.first, tags.second}, std::move(serials)});
  // Largest group first; being stable, the sort leaves groups of equal size in the map's order of
  // tags, so the output does not vary between calls.
  std::stable_sort(out.begin(), out.end(), [](const TagCount& a, const TagCount& b) { return a.serials.size() > b.serials.size(); });
  return out;
}

std::string TagsTable(const std::vector<TagCount>& counts) {
  std::vector<std::vector<std::string>> rows{{"ARM firmware", "M16C firmware", "instruments", "serial numbers"}};
  for (const TagCount& c : counts) {
    std::string serials;
    // Twelve serial numbers at most, to keep the line readable; the count beside them is of the
    // whole group.
    for (size_t i = 0; i < c.serials.size() && i < 12; ++i) serials += (i ? " " : "") + std::to_string(c.serials[i]);
    if (c.serials.size() > 12) serials += " …";
    rows.push_back({Visible(OrDash(c.tags.arm)), Visible(OrDash(c.tags.m16c)), std::to_string(c.serials.size()), serials});
  }
  return Columns(rows);
}

std::string TagsCsv(const std::vector<TagCount>& counts) {
  std::string out = "arm,m16c,instruments,serial_numbers\r\n";
  for (const TagCount& c : counts) {
    // All serial numbers here, with no cut. Spaces separate them, so the field needs no quotes.
    std::string serials;
    for (size_t i = 0; i < c.serials.size(); ++i) serials += (i ? " " : "") + std::to_string(c.serials[i]);
    out += CsvField(c.tags.arm) + "," + CsvField(c.tags.m16c) + "," + std::to_string(c.serials.size()) + "," + serials + "\r\n";
  }
  return out;
}

std::string HistoryCsvHeader() {
  // The order has to match the list in HistoryCsvRow, since nothing else ties a value to its
  // column.
  return "started,ended,serial,hardware,run,arm_before,arm_after,m16c_before,m16c_after,result,outcome,duration_s,reason,"
         "port,pc,loader_version,run_id\r\n";
}

std::string HistoryCsvRow(const LedgerRun& r) {
  auto a = UtcSeconds(r.started), b = UtcSeconds(r.ended);
  // Plain seconds, so a spreadsheet can add them up; empty when either time does not read or the
  // end is before the start.
  std::string seconds = a && b && *b >= *a ? std::to_string(*b - *a) : "";
  std::vector<std::string> f{r.started, r.ended, r.serial ? std::to_string(*r.serial) : "", r.hardware, r.run,
                             r.before.arm, r.after.arm, r.before.m16c, r.after.m16c, r.result, r.outcome, seconds,
                             r.reason, r.port, r.pc, r.loaderVersion, r.id};
  std::string out;
  for (size_t i = 0; i < f.size(); ++i) out += (i ? "," : "") + CsvField(f[i]);
  return out + "\r\n";
}

std::string HistoryCsv(const std::vector<LedgerRun>& runs, std::optional<int> serial) {
  std::string out = HistoryCsvHeader();
  for (const LedgerRun& r : runs)
    if (Selected(r, serial)) out += HistoryCsvRow(r);
  return out;
}

std::optional<LedgerTags> LastTags(const std::vector<LedgerRun>& runs, int serial, const std::string& except) {
  // From the newest back, so the first match is the last completed update. `except` leaves out one
  // run by its id, and nullopt means that no other run qualifies.
  for (auto it = runs.rbegin(); it != runs.rend(); ++it)
    if (it->serial == serial && it->id != except && it->result == "completed" && it->run == "update") return it->after;
  return std::nullopt;
}

}  // namespace velmar
