#include "records/central.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <map>
#include <set>

#include "records/ledger.h"
#include "records/report.h"
#include "platform/odbc.h"
#include "platform/system.h"

namespace velmar {
namespace {

using nlohmann::json;

std::optional<std::string> Text(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> Tag(const json& j, const char* side, const char* chip) {
  auto it = j.find(side);
  return it != j.end() && it->is_object() ? Text(*it, chip) : std::nullopt;
}

constexpr const char* kUnclosedAdvice =
    "a '{' there is not closed: what follows it, a password added to it included, would be read as its value";

constexpr const char* kPasswordAdvice =
    "a password there is seen by anyone who lists the processes or reads the file: put it in the DSN, the "
    "driver's password file or VELMAR_LEDGER_PASSWORD";

// The columns in the order of the INSERT below; the key first.
constexpr const char* kCreateTable =
    "CREATE TABLE velmar_ledger ("
    "run_id VARCHAR(64) NOT NULL, event VARCHAR(16) NOT NULL, seq INTEGER NOT NULL, "
    "written_at VARCHAR(32), started VARCHAR(32), ended VARCHAR(32), pc TEXT, port TEXT, serial_number INTEGER, "
    "hardware_version TEXT, target TEXT, arm_before TEXT, m16c_before TEXT, arm_after TEXT, m16c_after TEXT, "
    "images TEXT, result TEXT, outcome TEXT, failure_reason TEXT, loader_version TEXT, line TEXT NOT NULL, "
    "failure_step TEXT, failure_cause TEXT, phases TEXT, chips TEXT, "
    "PRIMARY KEY (run_id, event, seq))";
constexpr const char* kInsert =
    "INSERT INTO velmar_ledger (run_id, event, seq, written_at, started, ended, pc, port, serial_number, "
    "hardware_version, target, arm_before, m16c_before, arm_after, m16c_after, images, result, outcome, "
    "failure_reason, loader_version, line, failure_step, failure_cause, phases, chips) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Schema 1 to 2: the columns schema 2 adds. IF NOT EXISTS: a hand that added one already is
// no reason to stop.
constexpr const char* kMigrate2[] = {
    "ALTER TABLE velmar_ledger ADD COLUMN IF NOT EXISTS failure_step TEXT",
    "ALTER TABLE velmar_ledger ADD COLUMN IF NOT EXISTS failure_cause TEXT",
    "ALTER TABLE velmar_ledger ADD COLUMN IF NOT EXISTS phases TEXT",
    "ALTER TABLE velmar_ledger ADD COLUMN IF NOT EXISTS chips TEXT",
};

// A run's week and day only from a start time that reads as one: a line edited by hand must
// not make every query of a view fail.
// (The month's first day plus the days: a 30 February lands in March instead of failing.)
#define VELMAR_DAY "(CASE WHEN started ~ '^[0-9]{4}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])T' " \
                   "THEN to_date(substr(started, 1, 7) || '-01', 'YYYY-MM-DD') + (substr(started, 9, 2)::int - 1) END)"

const std::vector<CentralView> kViews = {
    // One row a run: what its lines said, the end line's outcome, "interrupted" without one.
    {"velmar_runs",
     "CREATE OR REPLACE VIEW velmar_runs AS "
     "SELECT a.run_id, a.started, a.day, a.pc, a.port, a.serial_number, a.hardware_version, a.loader_version, a.run, "
     "COALESCE(e.result, 'interrupted') AS result, e.ended, e.outcome, e.failure_step, e.failure_cause, "
     "e.failure_reason, e.arm_after, e.m16c_after, e.phases, e.chips, a.last_event, a.last_at "
     "FROM (SELECT run_id, MIN(started) AS started, MIN(" VELMAR_DAY ") AS day, MAX(pc) AS pc, MAX(port) AS port, "
     "MAX(serial_number) AS serial_number, MAX(hardware_version) AS hardware_version, "
     "MAX(loader_version) AS loader_version, MAX(CASE WHEN event = 'start' THEN line::json->>'run' END) AS run, "
     "(ARRAY_AGG(event ORDER BY seq DESC))[1] AS last_event, MAX(written_at) AS last_at "
     "FROM velmar_ledger GROUP BY run_id) a "
     "LEFT JOIN velmar_ledger e ON e.run_id = a.run_id AND e.event = 'end'"},
    // Each serial number's last run, and the firmware its last completed update left.
    {"velmar_last_state",
     "CREATE OR REPLACE VIEW velmar_last_state AS "
     "SELECT DISTINCT ON (r.serial_number) r.serial_number, r.started AS last_started, r.pc, r.run, r.result, "
     "r.failure_step, r.failure_cause, r.hardware_version, u.arm_after AS arm_firmware, "
     "u.m16c_after AS m16c_firmware, u.started AS updated "
     "FROM velmar_runs r LEFT JOIN LATERAL (SELECT arm_after, m16c_after, started FROM velmar_runs c "
     "WHERE c.serial_number = r.serial_number AND c.result = 'completed' AND c.run = 'update' "
     "ORDER BY c.started DESC LIMIT 1) u ON TRUE "
     "WHERE r.serial_number IS NOT NULL ORDER BY r.serial_number, r.started DESC, r.run_id DESC"},
    // How many instruments of each hardware version run each firmware pair.
    {"velmar_firmware_spread",
     "CREATE OR REPLACE VIEW velmar_firmware_spread AS "
     "SELECT hardware_version, arm_firmware, m16c_firmware, COUNT(*) AS instruments "
     "FROM velmar_last_state GROUP BY hardware_version, arm_firmware, m16c_firmware"},
    // By step: of the runs that began the step, how many failed in it.
    {"velmar_failures_by_step",
     "CREATE OR REPLACE VIEW velmar_failures_by_step AS "
     "SELECT p.step, COUNT(*) AS runs, COUNT(*) FILTER (WHERE r.result = 'failed' AND r.failure_step = p.step) AS failed, "
     "ROUND(COUNT(*) FILTER (WHERE r.result = 'failed' AND r.failure_step = p.step)::numeric / COUNT(*), 3) AS failure_rate "
     "FROM velmar_runs r, LATERAL (SELECT e->>'name' AS step FROM json_array_elements("
     "CASE WHEN json_typeof(r.phases::json) = 'array' THEN r.phases::json ELSE '[]'::json END) e "
     "UNION SELECT r.failure_step) p "
     "WHERE p.step IS NOT NULL GROUP BY p.step"},
    // By PC, loader version and week: failed of the runs that ended completed or failed.
    {"velmar_failures_by_pc",
     "CREATE OR REPLACE VIEW velmar_failures_by_pc AS "
     "SELECT pc, COUNT(*) AS runs, COUNT(*) FILTER (WHERE result = 'failed') AS failed, "
     "COUNT(*) FILTER (WHERE result = 'interrupted') AS interrupted, "
     "ROUND(COUNT(*) FILTER (WHERE result = 'failed')::numeric / "
     "NULLIF(COUNT(*) FILTER (WHERE result IN ('completed', 'failed')), 0), 3) AS failure_rate "
     "FROM velmar_runs GROUP BY pc"},
    {"velmar_failures_by_loader",
     "CREATE OR REPLACE VIEW velmar_failures_by_loader AS "
     "SELECT loader_version, COUNT(*) AS runs, COUNT(*) FILTER (WHERE result = 'failed') AS failed, "
     "COUNT(*) FILTER (WHERE result = 'interrupted') AS interrupted, "
     "ROUND(COUNT(*) FILTER (WHERE result = 'failed')::numeric / "
     "NULLIF(COUNT(*) FILTER (WHERE result IN ('completed', 'failed')), 0), 3) AS failure_rate "
     "FROM velmar_runs GROUP BY loader_version"},
    {"velmar_failures_by_week",
     "CREATE OR REPLACE VIEW velmar_failures_by_week AS "
     "SELECT to_char(day, 'IYYY-\"W\"IW') AS week, COUNT(*) AS runs, COUNT(*) FILTER (WHERE result = 'failed') AS failed, "
     "COUNT(*) FILTER (WHERE result = 'interrupted') AS interrupted, "
     "ROUND(COUNT(*) FILTER (WHERE result = 'failed')::numeric / "
     "NULLIF(COUNT(*) FILTER (WHERE result IN ('completed', 'failed')), 0), 3) AS failure_rate "
     "FROM velmar_runs GROUP BY to_char(day, 'IYYY-\"W\"IW')"},
    // Each partition or chip whose last step was its erase, by instrument; a run that never
    // read its serial number stands for an instrument of its own.
    {"velmar_left_erased",
     "CREATE OR REPLACE VIEW velmar_left_erased AS "
     "SELECT serial_number, target, run_id, started, pc, port FROM ("
     "SELECT r.serial_number, l.target, l.event, l.run_id, r.started, r.pc, r.port, ROW_NUMBER() OVER ("
     "PARTITION BY r.serial_number, CASE WHEN r.serial_number IS NULL THEN l.run_id END, l.target "
     "ORDER BY r.started DESC, l.run_id DESC, l.seq DESC) AS n "
     "FROM velmar_ledger l JOIN velmar_runs r ON r.run_id = l.run_id "
     "WHERE l.event IN ('erase', 'written') AND l.target IS NOT NULL) s WHERE n = 1 AND event = 'erase'"},
    // Runs with no end line: the loader was killed, the PC lost power, or it still runs.
    {"velmar_interrupted",
     "CREATE OR REPLACE VIEW velmar_interrupted AS "
     "SELECT run_id, started, pc, port, serial_number, loader_version, last_event, last_at "
     "FROM velmar_runs WHERE result = 'interrupted'"},
};
#undef VELMAR_DAY

class OdbcStore : public CentralStore {
 public:
  OdbcStore(std::string connection, int seconds)
      : connection_(std::move(connection)), secrets_(SecretsIn(connection_)), seconds_(seconds) {}

  bool Connect(std::string* why, std::string* note) override {
    SqlError e;
    if (!db_.Open(connection_, seconds_, &e)) {
      *why = Said(e);
      return false;
    }
    encrypted_ = AskEncrypted();
    int version = 0;
    if (!SchemaVersion(&version, &e)) {
      // Made in one transaction: a loader that makes it at the same moment waits for this
      // one's, then finds it made.
      bool made = db_.Begin(&e) && db_.Run(kCreateTable, {}, nullptr, &e) &&
                  db_.Run("CREATE INDEX velmar_ledger_serial ON velmar_ledger (serial_number, started)", {}, nullptr, &e) &&
                  db_.Run("CREATE INDEX velmar_ledger_event ON velmar_ledger (event, serial_number)", {}, nullptr, &e) &&
                  db_.Run("CREATE TABLE velmar_ledger_schema (version INTEGER NOT NULL, made VARCHAR(32), loader_version TEXT)",
                          {}, nullptr, &e) &&
                  MakeViews(&e) &&
                  db_.Run("INSERT INTO velmar_ledger_schema VALUES (?, ?, ?)",
                          {SqlParam::OfNumber(kCentralSchema), SqlParam::Of(UtcNow()), SqlParam::Of(VELMAR_VERSION)}, nullptr, &e);
      SqlError ignored;
      made = db_.End(made, made ? &e : &ignored) && made;
      if (made) {
        *note = "the central ledger's tables were made: velmar_ledger, schema " + std::to_string(kCentralSchema);
        return true;
      }
      if (!SchemaVersion(&version, &ignored)) {
        *why = "the central ledger's tables could not be made: " + Said(e);
        db_.Close();
        return false;
      }
    }
    if (version > kCentralSchema) {
      *why = "the central ledger's schema is version " + std::to_string(version) + ", newer than this loader's " +
             std::to_string(kCentralSchema) + ": a newer loader writes there";
      db_.Close();
      return false;
    }
    if (version < kCentralSchema) {
      bool migrated = false;
      if (!Migrate(&migrated, &e)) {
        *why = "the central ledger's tables could not be brought to schema " + std::to_string(kCentralSchema) + ": " + Said(e);
        db_.Close();
        return false;
      }
      if (migrated)
        *note = "the central ledger's tables were brought from schema " + std::to_string(version) + " to " +
                std::to_string(kCentralSchema);
    }
    return true;
  }

  void Disconnect() override { db_.Close(); }

  std::optional<bool> Encrypted() const override { return encrypted_; }

  size_t Store(const std::vector<CentralRow>& rows, std::string* why) override {
    for (size_t i = 0; i < rows.size(); ++i) {
      const CentralRow& r = rows[i];
      std::vector<SqlParam> p{SqlParam::Of(r.runId), SqlParam::Of(r.event), SqlParam::OfNumber(r.seq),
                              SqlParam::OrNull(r.at), SqlParam::OrNull(r.started), SqlParam::OrNull(r.ended),
                              SqlParam::OrNull(r.pc), SqlParam::OrNull(r.port),
                              r.serial ? SqlParam::OfNumber(*r.serial) : SqlParam{}, SqlParam::OrNull(r.hardware),
                              SqlParam::OrNull(r.target), SqlParam::OrNull(r.armBefore), SqlParam::OrNull(r.m16cBefore),
                              SqlParam::OrNull(r.armAfter), SqlParam::OrNull(r.m16cAfter), SqlParam::OrNull(r.images),
                              SqlParam::OrNull(r.result), SqlParam::OrNull(r.outcome), SqlParam::OrNull(r.reason),
                              SqlParam::OrNull(r.loaderVersion), SqlParam::Of(r.line),
                              SqlParam::OrNull(r.failureStep), SqlParam::OrNull(r.failureCause),
                              SqlParam::OrNull(r.phases), SqlParam::OrNull(r.chips)};
      SqlError e;
      // Sent before, by a pass that crashed before it wrote its offset: stored once.
      if (!db_.Run(kInsert, p, nullptr, &e) && !e.Integrity()) {
        *why = Said(e);
        return i;
      }
    }
    return rows.size();
  }

  bool Lines(std::optional<int> serial, bool endsOnly, std::vector<std::string>* lines, std::string* why) override {
    return EachLine(serial, endsOnly, [lines](std::string&& l) { lines->push_back(std::move(l)); }, why);
  }

  bool EachLine(std::optional<int> serial, bool endsOnly, const std::function<void(std::string&&)>& line,
                std::string* why) override {
    std::string sql = "SELECT line FROM velmar_ledger";
    std::vector<SqlParam> p;
    if (serial) {
      // Every line of the runs that named it: a run's start line does not know it yet.
      sql += " WHERE run_id IN (SELECT run_id FROM velmar_ledger WHERE serial_number = ?)";
      p.push_back(SqlParam::OfNumber(*serial));
    }
    if (endsOnly) sql += serial ? " AND event = 'end'" : " WHERE event = 'end'";
    sql += " ORDER BY started, run_id, seq";
    SqlError e;
    const bool ok = db_.Each(sql, p, [&](SqlRow& r) {
      if (!r.empty() && r[0]) line(std::move(*r[0]));
      return true;
    }, &e);
    if (!ok) *why = Said(e);
    return ok;
  }

 private:
  // What the driver said, without the password: it may quote what it got, and this is logged.
  std::string Said(const SqlError& e) const {
    std::string said = e.message + (e.state.empty() ? "" : " (SQLSTATE " + e.state + ")");
    for (const std::string& secret : secrets_) said = Scrub(said, secret);
    return said;
  }

  // Whether this session is encrypted, as the server sees it; nullopt when the server cannot
  // say (no PostgreSQL, or a view it does not show this role).
  std::optional<bool> AskEncrypted() {
    std::vector<SqlRow> rows;
    SqlError e;
    if (!db_.Run("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()", {}, &rows, &e) || rows.empty() ||
        rows[0].empty() || !rows[0][0])
      return std::nullopt;
    const std::string& v = *rows[0][0];
    return v == "1" || v == "t" || v == "true";
  }

  bool MakeViews(SqlError* e) {
    for (const CentralView& v : kViews)
      if (!db_.Run(v.sql, {}, nullptr, e)) return false;
    return true;
  }

  // Schema 1 to 2 in one transaction with its version row. The schema rows are locked first:
  // a loader that migrates at the same moment waits there, then reads the version the other
  // wrote (each statement sees what was committed before it) and leaves the tables alone.
  bool Migrate(bool* migrated, SqlError* e) {
    int version = 0;
    bool ok = db_.Begin(e) && db_.Run("SELECT version FROM velmar_ledger_schema FOR UPDATE", {}, nullptr, e) &&
              SchemaVersion(&version, e);
    const bool needed = ok && version < kCentralSchema;
    if (needed) {
      for (const char* sql : kMigrate2) ok = ok && db_.Run(sql, {}, nullptr, e);
      ok = ok && MakeViews(e) &&
           db_.Run("INSERT INTO velmar_ledger_schema VALUES (?, ?, ?)",
                   {SqlParam::OfNumber(kCentralSchema), SqlParam::Of(UtcNow()), SqlParam::Of(VELMAR_VERSION)}, nullptr, e);
    }
    SqlError ignored;
    ok = db_.End(ok, ok ? e : &ignored) && ok;
    *migrated = ok && needed;
    return ok;
  }

  bool SchemaVersion(int* version, SqlError* e) {
    std::vector<SqlRow> rows;
    if (!db_.Run("SELECT MAX(version) FROM velmar_ledger_schema", {}, &rows, e)) return false;
    *version = !rows.empty() && !rows[0].empty() && rows[0][0] ? std::atoi(rows[0][0]->c_str()) : 0;
    return true;
  }

  std::string connection_;
  std::vector<std::string> secrets_;
  int seconds_;
  std::optional<bool> encrypted_;
  OdbcConnection db_;
};

// A whole line of the ledger and where it lies in the file.
struct FileLine {
  std::string text;
  long long start = 0, end = 0;  // end: past its line feed
  bool tooLong = false;
};

// Up to `most` whole lines from `offset`; a last line without its line feed is left.
std::vector<FileLine> ReadLines(std::FILE* f, long long offset, size_t most) {
  std::vector<FileLine> out;
  if (std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0) return out;
  FileLine cur;
  cur.start = offset;
  long long at = offset;
  std::vector<char> chunk(64 * 1024);
  size_t n;
  while (out.size() < most && (n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0) {
    for (size_t i = 0; i < n && out.size() < most; ++i) {
      ++at;
      if (chunk[i] == '\n') {
        cur.end = at;
        if (!cur.text.empty() && cur.text.back() == '\r') cur.text.pop_back();
        out.push_back(std::move(cur));
        cur = FileLine();
        cur.start = at;
      } else if (!cur.tooLong) {
        cur.text += chunk[i];
        if (cur.text.size() > kLedgerLineLimit) cur.tooLong = true, cur.text.clear(), cur.text.shrink_to_fit();
      }
    }
  }
  return out;
}

}  // namespace

CentralSetting ChooseCentral(const std::optional<std::string>& option, const char* environment,
                             const std::optional<std::string>& settingsValue, const std::string& settingsPath) {
  CentralSetting s;
  if (option) {
    s.from = "--ledger-db";
    if (HasUnclosedBrace(*option))
      s.error = "--ledger-db: " + std::string(kUnclosedAdvice);
    else if (HasPassword(*option))
      s.error = "--ledger-db: " + std::string(kPasswordAdvice);
    else
      s.connection = *option;
  } else if (environment && *environment) {
    s.from = "VELMAR_LEDGER_DB";
    if (HasUnclosedBrace(environment))
      s.error = "VELMAR_LEDGER_DB: " + std::string(kUnclosedAdvice);
    else
      s.connection = environment;
  } else if (settingsValue && !settingsValue->empty()) {
    s.from = settingsPath;
    if (HasUnclosedBrace(*settingsValue))
      s.error = settingsPath + ": ledger_db: " + kUnclosedAdvice;
    else if (HasPassword(*settingsValue))
      s.error = settingsPath + ": ledger_db: " + kPasswordAdvice;
    else
      s.connection = *settingsValue;
  }
  return s;
}

std::string DriverConnection(const std::string& connection, const std::string& password) {
  std::string c = ConnectionString(connection, "");
  // The PostgreSQL driver's own logs (CommLog, Debug) would write every statement, and
  // the login, to files of the temporary folder: off, whatever the DSN says.
  c = Without(Without(c, "CommLog"), "Debug");
  if (!c.empty() && c.back() != ';') c += ';';
  c += "CommLog=0;Debug=0";
  // Encrypted, to the server the certificate names, unless the string says otherwise
  // ("SSLmode=disable" written out); pqopt's sslmode is the server library's.
  std::string pqopt = ValueOf(c, "pqopt").value_or("");
  for (char& ch : pqopt) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (!Names(c, "SSLmode") && pqopt.find("sslmode") == std::string::npos) c += ";SSLmode=verify-full";
  return ConnectionString(c, password);
}

bool PlainByChoice(const std::string& connection) {
  std::string v = ValueOf(connection, "SSLmode").value_or("");
  for (char& ch : v) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return v == "disable";
}

std::string ConnectionWithPassword(const std::string& connection) {
  const char* pw = std::getenv("VELMAR_LEDGER_PASSWORD");
  return DriverConnection(connection, pw ? pw : "");
}

std::string CentralTarget(const std::string& connection) { return MaskPassword(ConnectionString(connection, "")); }

std::string Scrub(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || (c & 0x80); };
  // A secret that begins or ends with a letter is taken out where it stands apart, not
  // inside a word: a one-letter password would otherwise cut every word that holds it.
  for (size_t at = 0; (at = text.find(secret, at)) != std::string::npos;) {
    const size_t past = at + secret.size();
    const bool inWord = (at > 0 && word(text[at - 1]) && word(secret.front())) ||
                        (past < text.size() && word(text[past]) && word(secret.back()));
    if (inWord) {
      ++at;
      continue;
    }
    text.replace(at, secret.size(), "***");
    at += 3;
  }
  return text;
}

std::optional<CentralRow> RowOfLine(const std::string& line) {
  json j = json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  CentralRow r;
  r.runId = Text(j, "run_id").value_or("");
  r.event = Text(j, "event").value_or("");
  if (r.runId.empty() || r.event.empty() || r.runId.size() > 64 || r.event.size() > 16) return std::nullopt;
  if (auto s = j.find("seq"); s != j.end() && s->is_number_integer()) r.seq = s->get<long long>();
  r.at = Text(j, "at"), r.started = Text(j, "started"), r.ended = Text(j, "ended");
  r.pc = Text(j, "pc"), r.port = Text(j, "port"), r.hardware = Text(j, "hardware_version");
  r.target = Text(j, "target");
  if (auto s = j.find("serial_number"); s != j.end() && s->is_number_integer()) {
    const long long n = s->get<long long>();
    if (n >= 0 && n <= 2147483647) r.serial = n;
  }
  r.armBefore = Tag(j, "firmware_before", "arm"), r.m16cBefore = Tag(j, "firmware_before", "m16c");
  r.armAfter = Tag(j, "firmware_after", "arm"), r.m16cAfter = Tag(j, "firmware_after", "m16c");
  if (auto im = j.find("images"); im != j.end() && im->is_array())
    r.images = im->dump(-1, ' ', false, json::error_handler_t::replace);
  r.result = Text(j, "result"), r.outcome = Text(j, "outcome"), r.reason = Text(j, "failure_reason");
  r.loaderVersion = Text(j, "loader_version");
  r.failureStep = Text(j, "failure_step"), r.failureCause = Text(j, "failure_cause");
  auto dumped = [&](const char* key) -> std::optional<std::string> {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    return it->dump(-1, ' ', false, json::error_handler_t::replace);
  };
  r.phases = dumped("phases"), r.chips = dumped("chips");
  r.line = line;
  return r;
}

const std::vector<CentralView>& CentralViews() { return kViews; }

std::unique_ptr<CentralStore> MakeOdbcStore(const std::string& connection, int timeoutSeconds) {
  return std::make_unique<OdbcStore>(connection, timeoutSeconds);
}

struct LedgerForwarder::Inner {
  std::string ledger, sentPath, target;
  std::unique_ptr<CentralStore> store;
  std::function<void(const std::string&)> note;
  std::mutex passMu;  // one pass at a time: the thread's, or SendNow's
  bool connected = false;

  mutable std::mutex mu;
  std::condition_variable cv;
  unsigned long long asked = 0, done = 0;
  bool stop = false;
  State state;

  long long SentOffset() {
    std::string text;
    if (!FileExists(sentPath) || !ReadFileBytes(sentPath, &text)) return 0;
    json j = json::parse(text, nullptr, false);
    if (!j.is_object() || Text(j, "to").value_or("") != target) return 0;
    auto o = j.find("offset");
    return o != j.end() && o->is_number_integer() && o->get<long long>() >= 0 ? o->get<long long>() : 0;
  }

  bool WriteSent(long long offset) {
    return WriteFileAtomic(sentPath, json{{"offset", offset}, {"to", target}}.dump() + "\n");
  }

  // The whole lines past `offset`, and their runs.
  void CountWaiting(std::FILE* f, long long offset, State* s) {
    s->waitingLines = 0;
    std::set<std::string> runs;
    for (;;) {
      auto lines = ReadLines(f, offset, 1000);
      if (lines.empty()) break;
      for (const FileLine& l : lines) {
        if (auto row = l.tooLong ? std::nullopt : RowOfLine(l.text)) {
          ++s->waitingLines;
          runs.insert(row->runId);
        }
      }
      offset = lines.back().end;
    }
    s->waitingRuns = runs.size();
  }

  void Settle(bool reachable, const std::string& error, std::FILE* f, long long offset) {
    State s;
    s.tried = true, s.reachable = reachable, s.error = error;
    if (f) CountWaiting(f, offset, &s);
    std::lock_guard<std::mutex> g(mu);
    s.note = state.note;
    s.encrypted = state.encrypted;
    state = s;
  }

  bool Pass() {
    std::lock_guard<std::mutex> g(passMu);
    std::FILE* f = OpenFile(ledger, "rb");
    if (!f) return true;  // no ledger yet: nothing waits
    struct Close {
      std::FILE* f;
      ~Close() { std::fclose(f); }
    } closeFile{f};
    std::fseek(f, 0, SEEK_END);
    const long long size = std::ftell(f);
    long long offset = SentOffset();
    // A ledger shorter than what was sent of it was replaced: all of it goes (stored once).
    if (offset > size) offset = 0;
    if (offset == size) {
      std::lock_guard<std::mutex> l(mu);
      state.waitingLines = state.waitingRuns = 0;
      return true;
    }
    if (!connected) {
      std::string why, said;
      if (!store->Connect(&why, &said)) {
        Settle(false, why, f, offset);
        return false;
      }
      connected = true;
      {
        std::lock_guard<std::mutex> l(mu);
        state.encrypted = store->Encrypted();
      }
      if (!said.empty()) {
        if (note) note(said);
        std::lock_guard<std::mutex> l(mu);
        state.note = said;
      }
    }
    for (;;) {
      std::vector<FileLine> lines = ReadLines(f, offset, kCentralBatch);
      if (lines.empty()) break;
      std::vector<CentralRow> rows;
      std::vector<long long> starts;
      for (const FileLine& l : lines) {
        // What is no ledger line (cut short by a crash, edited by hand) cannot be stored.
        auto row = l.tooLong ? std::nullopt : RowOfLine(l.text);
        if (!row) continue;
        rows.push_back(std::move(*row));
        starts.push_back(l.start);
      }
      std::string why;
      const size_t stored = rows.empty() ? 0 : store->Store(rows, &why);
      const long long next = stored == rows.size() ? lines.back().end : starts[stored];
      if (next != offset && !WriteSent(next) && note) note("the offset of what was sent could not be written to " + sentPath);
      offset = next;
      if (stored < rows.size()) {
        store->Disconnect();
        connected = false;
        Settle(false, why, f, offset);
        return false;
      }
    }
    Settle(true, "", f, offset);
    return true;
  }

  void Loop() {
    std::unique_lock<std::mutex> g(mu);
    for (;;) {
      cv.wait(g, [&] { return stop || asked > done; });
      if (asked <= done) return;  // stopping, nothing asked
      const unsigned long long want = asked;
      g.unlock();
      Pass();
      g.lock();
      done = want;
      cv.notify_all();
    }
  }
};

LedgerForwarder::LedgerForwarder(std::string ledgerPath, std::string target, std::unique_ptr<CentralStore> store,
                                 std::function<void(const std::string&)> note)
    : in_(std::make_shared<Inner>()) {
  in_->ledger = ledgerPath;
  in_->sentPath = ledgerPath + kSentSuffix;
  in_->target = std::move(target);
  in_->store = std::move(store);
  in_->note = std::move(note);
  thread_ = std::thread([in = in_] { in->Loop(); });
}

LedgerForwarder::~LedgerForwarder() {
  std::unique_lock<std::mutex> g(in_->mu);
  in_->stop = true;
  in_->cv.notify_all();
  // What was asked gets a short while to go out; a server that hangs does not hold the
  // program: its thread is let go, and what it did not send waits in the file.
  const bool ended = in_->cv.wait_for(g, std::chrono::seconds(5), [&] { return in_->done >= in_->asked; });
  g.unlock();
  if (ended)
    thread_.join();
  else
    thread_.detach();
}

void LedgerForwarder::Kick(bool retry) {
  std::lock_guard<std::mutex> g(in_->mu);
  if (!retry && in_->state.tried && !in_->state.reachable) return;
  ++in_->asked;
  in_->cv.notify_all();
}

bool LedgerForwarder::Flush(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> g(in_->mu);
  const unsigned long long want = ++in_->asked;
  in_->cv.notify_all();
  return in_->cv.wait_for(g, bound, [&] { return in_->done >= want; });
}

LedgerForwarder::State LedgerForwarder::Look() const {
  std::lock_guard<std::mutex> g(in_->mu);
  return in_->state;
}

LedgerForwarder::State LedgerForwarder::Waiting() const {
  State s = Look();
  // Without the pass's lock: a pass stuck in the driver holds it. The offset file is
  // replaced whole, so what is read of it is one pass's or the next one's.
  std::FILE* f = OpenFile(in_->ledger, "rb");
  if (!f) {
    s.waitingLines = s.waitingRuns = 0;
    return s;
  }
  std::fseek(f, 0, SEEK_END);
  const long long size = std::ftell(f);
  long long offset = in_->SentOffset();
  if (offset > size) offset = 0;
  in_->CountWaiting(f, offset, &s);
  std::fclose(f);
  return s;
}

bool LedgerForwarder::SendNow() { return in_->Pass(); }

std::shared_ptr<LedgerForwarder> ForwarderFor(const std::string& ledgerPath, const std::string& connection) {
  static std::mutex mu;
  static std::map<std::string, std::weak_ptr<LedgerForwarder>> live;
  std::lock_guard<std::mutex> g(mu);
  const std::string key = AbsolutePath(ledgerPath) + "\n" + connection;
  if (auto f = live[key].lock()) return f;
  auto f = std::make_shared<LedgerForwarder>(ledgerPath, CentralTarget(connection),
                                             MakeOdbcStore(ConnectionWithPassword(connection), 5));
  live[key] = f;
  return f;
}

}  // namespace velmar
