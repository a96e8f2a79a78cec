// The service center's ledger: the lines of every PC's "Velmar-history.jsonl" in one database,
// reached through ODBC. The local file stays the first record: each line is written and
// flushed there, then sent; what could not be sent waits in the file and goes out later,
// oldest first. The offset of the last line the server stored is kept beside the ledger.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmar {

// "<ledger>.sent": {"offset": N, "to": "<connection without its password>"}.
constexpr const char* kSentSuffix = ".sent";
// The schema this loader writes; a database holding a newer one is left alone.
constexpr int kCentralSchema = 2;
// Lines sent in one go; the offset is written after each, so a crash resends at most this.
constexpr size_t kCentralBatch = 100;

// Where the central ledger is and where that came from; the password is not in `connection`.
struct CentralSetting {
  std::string connection;  // "" when none is configured
  std::string from;        // "--ledger-db", "VELMAR_LEDGER_DB", the settings file's path
  std::string error;       // a setting refused (a password where `ps` or a file shows it)
};
// The first of: the option, the environment's VELMAR_LEDGER_DB, the settings file's
// "ledger_db". A password given in the option or the settings file is refused.
CentralSetting ChooseCentral(const std::optional<std::string>& option, const char* environment,
                             const std::optional<std::string>& settingsValue, const std::string& settingsPath);

// A ledger line as the database's row: what identifies it and the columns queries use.
struct CentralRow {
  std::string runId, event;
  long long seq = -1;  // lines of loaders before 1.1 have none: -1
  std::optional<std::string> at, started, ended, pc, port, hardware, target, armBefore, m16cBefore, armAfter, m16cAfter,
      images, result, outcome, reason, loaderVersion;
  // Schema 2: the step that failed, the instrument's words for it, the phases with their
  // seconds and the chips' read-back (both as the end line's JSON).
  std::optional<std::string> failureStep, failureCause, phases, chips;
  std::optional<long long> serial;
  std::string line;  // the line itself, JSON
};
// Nullopt for a line that is no ledger line.
std::optional<CentralRow> RowOfLine(const std::string& line);

// The views the loader makes with its table, by name, each with what it shows.
struct CentralView {
  const char* name;
  const char* sql;  // CREATE OR REPLACE VIEW ...
};
const std::vector<CentralView>& CentralViews();

// What the forwarder needs of the database; the tests put a fake in its place.
class CentralStore {
 public:
  virtual ~CentralStore() = default;
  // Connects and makes the schema if missing; `note` gets what is worth a log line.
  virtual bool Connect(std::string* why, std::string* note) = 0;
  virtual void Disconnect() = 0;
  // Whether the session Connect opened is encrypted; nullopt when that cannot be known.
  virtual std::optional<bool> Encrypted() const { return std::nullopt; }
  // Stores the rows in order; how many of them (from the first) are stored. A row already
  // there (the same run id, event and number) counts as stored.
  virtual size_t Store(const std::vector<CentralRow>& rows, std::string* why) = 0;
  // The stored lines: the runs of `serial` (every line of a run that names it), or all; only
  // "end" lines when `endsOnly`. Oldest run first.
  virtual bool Lines(std::optional<int> serial, bool endsOnly, std::vector<std::string>* lines, std::string* why) = 0;
  // The same lines handed to `line` one at a time as they are fetched, none kept.
  virtual bool EachLine(std::optional<int> serial, bool endsOnly, const std::function<void(std::string&&)>& line,
                        std::string* why) {
    std::vector<std::string> lines;
    if (!Lines(serial, endsOnly, &lines, why)) return false;
    for (std::string& l : lines) line(std::move(l));
    return true;
  }
};

// `connection` is the full one, password included; what it says of a failure never holds
// the password.
std::unique_ptr<CentralStore> MakeOdbcStore(const std::string& connection, int timeoutSeconds);
// The connection string the loader hands the driver: the setting's, its driver's own log
// files off (CommLog=0;Debug=0), SSLmode=verify-full unless it names an SSL mode, and
// `password`, when not empty, last.
std::string DriverConnection(const std::string& connection, const std::string& password);
// Whether the setting itself turns TLS off (SSLmode=disable): known before any session.
bool PlainByChoice(const std::string& connection);
// DriverConnection with the password of VELMAR_LEDGER_PASSWORD, if set.
std::string ConnectionWithPassword(const std::string& connection);
// The database as messages and the offset file name it: the connection, password masked.
std::string CentralTarget(const std::string& connection);
// `text` without `secret` in it: what a driver says is logged, and may quote what it got.
std::string Scrub(std::string text, const std::string& secret);

// Sends the ledger's new lines to the store on a thread of its own, so no run waits on the
// network. A handle: the thread keeps what it needs, and outlives the handle only for as
// long as its bounded wait at the end.
class LedgerForwarder {
 public:
  struct State {
    bool tried = false, reachable = false;
    std::string error;     // the last failure, "" after a success
    size_t waitingLines = 0;
    size_t waitingRuns = 0;
    std::string note;  // the last thing worth a log line (the tables made), "" for none
    std::optional<bool> encrypted;  // of the last session opened; nullopt: not known
  };

  // `target` names the database in the offset file (the connection without its password):
  // another database starts from the ledger's first line.
  LedgerForwarder(std::string ledgerPath, std::string target, std::unique_ptr<CentralStore> store,
                  std::function<void(const std::string&)> note = nullptr);
  ~LedgerForwarder();
  LedgerForwarder(const LedgerForwarder&) = delete;
  LedgerForwarder& operator=(const LedgerForwarder&) = delete;

  // Asks for a pass. A line's kick (`retry` false) is skipped while the store is down: what
  // waits goes at the next run's start or end (`retry` true).
  void Kick(bool retry);
  // Kicks and waits for that pass, at most `bound`; true when it ended in time.
  bool Flush(std::chrono::milliseconds bound);
  State Look() const;
  // What waits in the ledger past the offset the server stored, counted on the caller's
  // thread: right even while a pass hangs in the driver.
  State Waiting() const;
  // One pass on the caller's thread (--history sends what waits before it reads).
  bool SendNow();

  struct Inner;

 private:
  std::shared_ptr<Inner> in_;
  std::thread thread_;
};

// The one forwarder of this process for `ledgerPath` (a station's lanes share one ledger and
// one offset file): made for `connection` on first use, with VELMAR_LEDGER_PASSWORD's
// password when that is set.
std::shared_ptr<LedgerForwarder> ForwarderFor(const std::string& ledgerPath, const std::string& connection);

}  // namespace velmar
