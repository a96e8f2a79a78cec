// The service center's ledger against a real PostgreSQL server through unixODBC and the
// PostgreSQL ODBC driver: the server the tests start (tests/support/pg-server.sh), a fresh
// database for each test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "records/central.h"
#include "records/ledger.h"
#include "platform/odbc.h"
#include "support/central_server.h"
#include "support/fixtures.h"
#include "support/program_folder.h"
#include "support/report_checks.h"
#include "catalogue/catalogue.h"

namespace velmar::test {
namespace {

// Parentheses matter here: with braces the initializer-list constructor would win, giving two
// characters, '<' (code 60) and one line feed. Tests append these to a typed command so that later
// prompts find an Enter already waiting.
const std::string kEnters(60, '\n');

// An unset variable becomes an empty string, because building a std::string from a null pointer is
// undefined. SetUp turns the empty result into a readable failure.
std::string SharedState() {
  const char* s = std::getenv("VELMAR_PG_STATE");
  return s ? s : "";
}

class CentralDb : public ::testing::Test {
 protected:
  // The check sits here and not in a constructor because ASSERT_ macros return from the enclosing
  // function and need it to be void. When it fails, GoogleTest skips the test body, so tests use
  // db without testing it for null.
  void SetUp() override {
    ASSERT_FALSE(SharedState().empty()) << "VELMAR_PG_STATE: the server's facts; ctest starts the server";
    db = std::make_unique<Database>(SharedState());
  }
  std::unique_ptr<Database> db;
};

TEST_F(CentralDb, MakesItsSchemaStoresEachLineOnceAndReadsThemBack) {
  auto store = MakeOdbcStore(ConnectionWithPassword(db->Connection()), 10);
  std::string why, note;
  ASSERT_TRUE(store->Connect(&why, &note)) << why;
  EXPECT_NE(note.find("schema 2"), std::string::npos) << note;
  // Text beyond ASCII goes through whole: a reason in the instrument's words, a PC's name.
  const std::vector<std::string> lines = {
      R"({"event":"start","run_id":"R1","seq":0,"started":"2026-12-16T09:00:00Z","pc":"Prüfplatz-Ø ✓ 😀","serial_number":null})",
      R"({"event":"instrument","run_id":"R1","seq":1,"started":"2026-12-16T09:00:00Z","serial_number":24101})",
      R"({"event":"end","run_id":"R1","seq":2,"started":"2026-12-16T09:00:00Z","serial_number":24101,"result":"failed","failure_reason":"« pas de réponse »","firmware_after":{"arm":"v1","m16c":null}})",
      R"({"event":"start","run_id":"R2","seq":0,"started":"2026-12-16T10:00:00Z","serial_number":null})"};
  std::vector<CentralRow> rows;
  for (const std::string& l : lines) rows.push_back(*RowOfLine(l));
  EXPECT_EQ(store->Store(rows, &why), rows.size()) << why;
  // Sent again (a crash before the offset was written): stored once, and no failure.
  EXPECT_EQ(store->Store(rows, &why), rows.size()) << why;
  EXPECT_EQ(db->Query("SELECT COUNT(*) FROM velmar_ledger")[0][0], "4");
  EXPECT_EQ(db->Query("SELECT MAX(version) FROM velmar_ledger_schema")[0][0], "2");
  EXPECT_EQ(db->Query("SELECT arm_after, result FROM velmar_ledger WHERE event = 'end'")[0],
            (SqlRow{"v1", "failed"}));

  std::vector<std::string> got;
  ASSERT_TRUE(store->Lines(24101, false, &got, &why)) << why;
  EXPECT_EQ(got, (std::vector<std::string>{lines[0], lines[1], lines[2]}));  // its run's start line too
  got.clear();
  ASSERT_TRUE(store->Lines(std::nullopt, true, &got, &why)) << why;
  EXPECT_EQ(got, std::vector<std::string>{lines[2]});

  // A second loader finds the schema made.
  auto again = MakeOdbcStore(ConnectionWithPassword(db->Connection()), 10);
  note.clear();
  ASSERT_TRUE(again->Connect(&why, &note)) << why;
  EXPECT_EQ(note, "");
}

// Four stores connect to an empty database at the same time. Whichever creates the schema first,
// the others must also succeed, and only one version row may exist afterwards.
TEST_F(CentralDb, LoadersMakingTheSchemaAtOnceAllGoOn) {
  std::vector<std::thread> threads;
  std::vector<std::string> whys(4);
  // Ints rather than bools: std::vector<bool> packs its elements into shared words, so threads
  // writing neighbouring elements would race.
  std::vector<int> ok(4, 0);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      auto store = MakeOdbcStore(ConnectionWithPassword(db->Connection()), 10);
      std::string note;
      ok[i] = store->Connect(&whys[i], &note);
    });
  // Joining comes before any read of ok and whys, and makes the threads' writes visible here.
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(ok[i]) << whys[i];
  EXPECT_EQ(db->Query("SELECT COUNT(*) FROM velmar_ledger_schema")[0][0], "1");
}

TEST_F(CentralDb, ANewerSchemaIsLeftAlone) {
  auto store = MakeOdbcStore(ConnectionWithPassword(db->Connection()), 10);
  std::string why, note;
  ASSERT_TRUE(store->Connect(&why, &note)) << why;
  db->Query("INSERT INTO velmar_ledger_schema VALUES (3, NULL, NULL)");
  auto newer = MakeOdbcStore(ConnectionWithPassword(db->Connection()), 10);
  EXPECT_FALSE(newer->Connect(&why, &note));
  EXPECT_NE(why.find("version 3"), std::string::npos) << why;
}

// What loader 1.x (schema 1) made and stored, statement for statement: a service center's
// database as the loaders in the field left it.
void MakeSchemaOne(const Database& db) {
  OdbcConnection c;
  SqlError e;
  ASSERT_TRUE(c.Open(ConnectionWithPassword(db.Connection()), 10, &e)) << e.message;
  for (const char* sql : {
           "CREATE TABLE velmar_ledger (run_id VARCHAR(64) NOT NULL, event VARCHAR(16) NOT NULL, seq INTEGER NOT NULL, "
           "written_at VARCHAR(32), started VARCHAR(32), ended VARCHAR(32), pc TEXT, port TEXT, serial_number INTEGER, "
           "hardware_version TEXT, target TEXT, arm_before TEXT, m16c_before TEXT, arm_after TEXT, m16c_after TEXT, "
           "images TEXT, result TEXT, outcome TEXT, failure_reason TEXT, loader_version TEXT, line TEXT NOT NULL, "
           "PRIMARY KEY (run_id, event, seq))",
           "CREATE INDEX velmar_ledger_serial ON velmar_ledger (serial_number, started)",
           "CREATE INDEX velmar_ledger_event ON velmar_ledger (event, serial_number)",
           "CREATE TABLE velmar_ledger_schema (version INTEGER NOT NULL, made VARCHAR(32), loader_version TEXT)",
           "INSERT INTO velmar_ledger_schema VALUES (1, '2026-11-02T08:00:00Z', '1.4.0')",
           "INSERT INTO velmar_ledger (run_id, event, seq, started, pc, serial_number, result, line) VALUES "
           "('OLD', 'end', 2, '2026-11-02T08:00:00Z', 'BENCH-OLD', 24101, 'completed', "
           "'{\"event\":\"end\",\"run_id\":\"OLD\",\"seq\":2,\"result\":\"completed\"}')"})
    ASSERT_TRUE(c.Run(sql, {}, nullptr, &e)) << sql << ": " << e.message;
}

// A failed end line as this loader writes it.
const std::string kFailedEnd =
    R"({"event":"end","run_id":"NEW","seq":3,"run":"update","started":"2026-12-16T09:00:00Z","serial_number":24101,)"
    R"("result":"failed","failure_reason":"XMODEM transfer to /dev/hd/hdc: the instrument received the image corrupt: its receiver's check said not ok",)"
    R"("failure_step":"application","failure_cause":"boot: check crc 0x6AFA not ok",)"
    R"("phases":[{"name":"start","result":"done","seconds":1.5},{"name":"application","result":"failed","seconds":42.25}],)"
    R"("chips":{"M16C":{"verified":true,"read_back":"equal"}}})";

// Loaders of this version meet a schema-1 database at the same moment: one migrates, in one
// transaction, the others wait and go on; the old rows stay, the new ones fill the new columns.
TEST_F(CentralDb, LoadersMigratingASchemaOneDatabaseAtOnceAllGoOn) {
  MakeSchemaOne(*db);
  // The table held until every loader waits on a lock: they all meet the migration at once,
  // however the threads are scheduled.
  OdbcConnection hold;
  SqlError e;
  ASSERT_TRUE(hold.Open(ConnectionWithPassword(db->Connection()), 10, &e)) << e.message;
  ASSERT_TRUE(hold.Begin(&e) && hold.Run("LOCK TABLE velmar_ledger IN ACCESS EXCLUSIVE MODE", {}, nullptr, &e)) << e.message;
  constexpr int kLoaders = 6;
  std::vector<std::thread> threads;
  std::vector<std::string> whys(kLoaders), notes(kLoaders);
  std::vector<int> ok(kLoaders, 0);
  for (int i = 0; i < kLoaders; ++i)
    threads.emplace_back([&, i] {
      auto store = MakeOdbcStore(ConnectionWithPassword(db->Connection()), 10);
      ok[i] = store->Connect(&whys[i], &notes[i]);
      std::vector<CentralRow> row{*RowOfLine(kFailedEnd)};
      if (ok[i]) ok[i] = store->Store(row, &whys[i]) == 1;
    });
  const std::string waiting =
      "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = 'Lock'";
  EXPECT_TRUE(WaitForText([&] { return *db->Query(waiting)[0][0]; }, std::to_string(kLoaders), 60));
  EXPECT_TRUE(hold.End(true, &e)) << e.message;
  for (auto& t : threads) t.join();
  int migrated = 0;
  for (int i = 0; i < kLoaders; ++i) {
    EXPECT_TRUE(ok[i]) << whys[i];
    if (!notes[i].empty()) {
      EXPECT_EQ(notes[i], "the central ledger's tables were brought from schema 1 to 2");
      ++migrated;
    }
  }
  EXPECT_EQ(migrated, 1);
  EXPECT_EQ(db->Query("SELECT version FROM velmar_ledger_schema ORDER BY version"), (std::vector<SqlRow>{{"1"}, {"2"}}));
  EXPECT_EQ(db->Query("SELECT run_id, failure_step, failure_cause FROM velmar_ledger ORDER BY run_id"),
            (std::vector<SqlRow>{{"NEW", "application", "boot: check crc 0x6AFA not ok"}, {"OLD", std::nullopt, std::nullopt}}));
  EXPECT_EQ(db->Query("SELECT phases::json->1->>'seconds', chips::json->'M16C'->>'verified' FROM velmar_ledger "
                      "WHERE run_id = 'NEW'")[0],
            (SqlRow{"42.25", "true"}));
  // The views came with it, and read the old rows too.
  EXPECT_EQ(db->Query("SELECT serial_number, result, failure_step FROM velmar_last_state"),
            (std::vector<SqlRow>{{"24101", "failed", "application"}}));
}

// A migration that fails leaves schema 1 whole: the version, and no column half added.
TEST_F(CentralDb, AMigrationThatFailsLeavesSchemaOneWhole) {
  MakeSchemaOne(*db);
  // Something of that name that is no view: CREATE OR REPLACE VIEW fails, after the columns.
  db->Query("CREATE TABLE velmar_interrupted (x INTEGER)");
  auto store = MakeOdbcStore(ConnectionWithPassword(db->Connection()), 10);
  std::string why, note;
  EXPECT_FALSE(store->Connect(&why, &note));
  EXPECT_NE(why.find("could not be brought to schema 2"), std::string::npos) << why;
  EXPECT_EQ(db->Query("SELECT MAX(version) FROM velmar_ledger_schema")[0][0], "1");
  EXPECT_EQ(db->Query("SELECT COUNT(*) FROM information_schema.columns WHERE table_name = 'velmar_ledger' "
                      "AND column_name IN ('failure_step', 'failure_cause', 'phases', 'chips')")[0][0],
            "0");
}

// Four runs of three instruments on two benches over two weeks, and what each view makes of
// them: 100 updated, then left erased by a run that never ended; 200 failed in its
// application and left erased; 300 updated whole by an older loader.
TEST_F(CentralDb, TheViewsReadTheRunsAsAServiceManagerAsksForThem) {
  auto line = [](Json j) { return j.dump(); };
  auto phases = [](std::vector<std::pair<const char*, const char*>> p) {
    Json a = Json::array();
    for (auto& [name, result] : p) a.push_back({{"name", name}, {"result", result}, {"seconds", 2.5}});
    return a;
  };
  Json r1 = {{"run_id", "R1"}, {"run", "update"}, {"started", "2026-12-07T08:00:00Z"}, {"pc", "BENCH-A"},
             {"loader_version", "1.5.0"}, {"serial_number", 100}, {"hardware_version", "7"}};
  Json r2 = r1, r3 = r1, r4 = r1;
  r2["run_id"] = "R2", r2["started"] = "2026-12-08T08:00:00Z", r2["serial_number"] = 200;
  r3["run_id"] = "R3", r3["started"] = "2026-12-15T08:00:00Z", r3["serial_number"] = 300, r3["pc"] = "BENCH-B",
  r3["hardware_version"] = "6", r3["loader_version"] = "1.4.0";
  r4["run_id"] = "R4", r4["started"] = "2026-12-16T08:00:00Z", r4["pc"] = "BENCH-B";
  auto with = [](Json j, const char* event, int seq, Json more) {
    j["event"] = event, j["seq"] = seq, j["at"] = j["started"];
    for (auto& [k, v] : more.items()) j[k] = v;
    return j;
  };
  const std::vector<std::string> lines = {
      line(with(r1, "start", 0, Json::object())),
      line(with(r1, "end", 1, {{"result", "completed"}, {"firmware_after", {{"arm", "v2"}, {"m16c", nullptr}}},
                               {"phases", phases({{"start", "done"}, {"application", "done"}})}})),
      line(with(r2, "start", 0, Json::object())),
      line(with(r2, "erase", 1, {{"target", "/dev/hd/hdc"}})),
      line(with(r2, "end", 2, {{"result", "failed"}, {"failure_step", "application"},
                               {"failure_cause", "boot: check crc 0x6AFA not ok"}})),  // no phases: counted by its step
      line(with(r3, "start", 0, Json::object())),
      line(with(r3, "erase", 1, {{"target", "/dev/hd/hdc"}})),
      line(with(r3, "written", 2, {{"target", "/dev/hd/hdc"}})),
      line(with(r3, "end", 3, {{"result", "completed"}, {"firmware_after", {{"arm", "v1"}, {"m16c", nullptr}}},
                               {"phases", phases({{"start", "done"}, {"data", "done"}})}})),
      line(with(r4, "start", 0, Json::object())),
      line(with(r4, "erase", 1, {{"target", "/dev/hd/hdc"}})),
  };
  auto store = MakeOdbcStore(ConnectionWithPassword(db->Connection()), 10);
  std::string why, note;
  ASSERT_TRUE(store->Connect(&why, &note)) << why;
  std::vector<CentralRow> rows;
  for (const std::string& l : lines) rows.push_back(*RowOfLine(l));
  ASSERT_EQ(store->Store(rows, &why), rows.size()) << why;

  using Rows = std::vector<SqlRow>;
  const std::nullopt_t null = std::nullopt;
  const struct {
    const char* query;
    Rows expected;
  } kCases[] = {
      {"SELECT serial_number, result, failure_step, arm_firmware, pc FROM velmar_last_state ORDER BY serial_number",
       {{"100", "interrupted", null, "v2", "BENCH-B"}, {"200", "failed", "application", null, "BENCH-A"},
        {"300", "completed", null, "v1", "BENCH-B"}}},
      {"SELECT hardware_version, arm_firmware, instruments FROM velmar_firmware_spread "
       "ORDER BY hardware_version, arm_firmware",
       {{"6", "v1", "1"}, {"7", "v2", "1"}, {"7", null, "1"}}},
      {"SELECT step, runs, failed, failure_rate FROM velmar_failures_by_step ORDER BY step",
       {{"application", "2", "1", "0.500"}, {"data", "1", "0", "0.000"}, {"start", "2", "0", "0.000"}}},
      {"SELECT pc, runs, failed, interrupted, failure_rate FROM velmar_failures_by_pc ORDER BY pc",
       {{"BENCH-A", "2", "1", "0", "0.500"}, {"BENCH-B", "2", "0", "1", "0.000"}}},
      {"SELECT loader_version, runs, failed, interrupted, failure_rate FROM velmar_failures_by_loader "
       "ORDER BY loader_version",
       {{"1.4.0", "1", "0", "0", "0.000"}, {"1.5.0", "3", "1", "1", "0.500"}}},
      {"SELECT week, runs, failed, interrupted, failure_rate FROM velmar_failures_by_week ORDER BY week",
       {{"2026-W50", "2", "1", "0", "0.500"}, {"2026-W51", "2", "0", "1", "0.000"}}},
      {"SELECT serial_number, target, run_id FROM velmar_left_erased ORDER BY serial_number",
       {{"100", "/dev/hd/hdc", "R4"}, {"200", "/dev/hd/hdc", "R2"}}},
      {"SELECT run_id, serial_number, last_event FROM velmar_interrupted", {{"R4", "100", "erase"}}},
  };
  for (const auto& c : kCases) EXPECT_EQ(db->Query(c.query), c.expected) << c.query;
}

struct TlsCase {
  const char* name;
  friend void PrintTo(const TlsCase& c, std::ostream* os) { *os << c.name; }
  const char* root;  // "ca", "wrong", "" for none
  const char* more;  // added to the setting
  bool connects;
  bool encrypted;
};

class CentralTls : public CentralDb, public ::testing::WithParamInterface<TlsCase> {};

// The loader asks for verify-full unless the setting names its own mode: a server whose
// certificate the bench's root did not sign is refused, and a plain session is one written out.
TEST_P(CentralTls, VerifyFullUnlessTheSettingSaysOtherwise) {
  const TlsCase& c = GetParam();
  std::string setting = db->Plain() + c.more;
  if (std::string(c.root) == "ca") setting += ";pqopt={sslrootcert=" + db->Ca() + "}";
  if (std::string(c.root) == "wrong") setting += ";pqopt={sslrootcert=" + db->WrongCa() + "}";
  auto store = MakeOdbcStore(ConnectionWithPassword(setting), 10);
  std::string why, note;
  ASSERT_EQ(store->Connect(&why, &note), c.connects) << why;
  EXPECT_EQ(why.find(db->Password()), std::string::npos) << why;
  if (c.connects) {
    EXPECT_EQ(store->Encrypted(), std::optional<bool>(c.encrypted));
  } else {
    EXPECT_NE(why.find("certificate"), std::string::npos) << why;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CentralTls,
    ::testing::Values(TlsCase{"TheBenchsRootSignedIt", "ca", "", true, true},
                      TlsCase{"AnotherRootIsRefused", "wrong", "", false, false},
                      // The root is looked for in the user's own folder: none there, no session.
                      TlsCase{"NoRootIsRefused", "", "", false, false},
                      TlsCase{"DisableWrittenOutIsPlain", "", ";SSLmode=disable", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// psqlODBC's log files of this process in the temporary folder: what CommLog and Debug make.
std::vector<std::string> DriverLogs() {
  std::vector<std::string> out;
  const std::string pid = std::to_string(getpid());
  std::error_code ec;
  for (auto& e : fs::directory_iterator("/tmp", ec)) {
    const std::string name = e.path().filename().string();
    if ((name.rfind("psqlodbc_", 0) == 0 || name.rfind("mylog_", 0) == 0) && name.find(pid) != std::string::npos)
      out.push_back(e.path().string());
  }
  return out;
}

TEST_F(CentralDb, TheDriverWritesNoLogFileWhateverTheSettingSays) {
  for (const std::string& f : DriverLogs()) fs::remove(f);
  // The fault first: the driver asked for its logs writes them, the login among them.
  {
    OdbcConnection raw;
    SqlError e;
    const char* pw = std::getenv("VELMAR_LEDGER_PASSWORD");
    ASSERT_TRUE(raw.Open(ConnectionString(db->Connection() + ";SSLmode=verify-full;CommLog=1;Debug=1", pw), 10, &e))
        << e.message;
  }
  const std::vector<std::string> made = DriverLogs();
  for (const std::string& f : made) fs::remove(f);
  ASSERT_FALSE(made.empty()) << "this driver writes no log file even when asked: the check below proves nothing";
  auto store = MakeOdbcStore(ConnectionWithPassword(db->Connection() + ";CommLog=1;Debug=1"), 10);
  std::string why, note;
  ASSERT_TRUE(store->Connect(&why, &note)) << why;
  store->Disconnect();
  EXPECT_EQ(DriverLogs(), std::vector<std::string>{});
}

// The benches' role may insert and read, nothing more: the owner made the tables once.
TEST_F(CentralDb, ABenchRoleThatMayOnlyInsertAndReadIsEnough) {
  {
    auto owner = MakeOdbcStore(ConnectionWithPassword(db->Connection()), 10);
    std::string why, note;
    ASSERT_TRUE(owner->Connect(&why, &note)) << why;
  }
  db->Query("GRANT SELECT, INSERT ON velmar_ledger, velmar_ledger_schema TO velmar_bench");
  const std::string bench = db->Plain("velmar_bench") + ";pqopt={sslrootcert=" + db->Ca() + "}";
  auto store = MakeOdbcStore(DriverConnection(bench, db->BenchPassword()), 10);
  std::string why, note;
  ASSERT_TRUE(store->Connect(&why, &note)) << why;
  EXPECT_EQ(note, "");
  const std::string line = R"({"event":"start","run_id":"B1","seq":0,"started":"2026-12-16T09:00:00Z","serial_number":null})";
  EXPECT_EQ(store->Store({*RowOfLine(line)}, &why), 1u) << why;
  std::vector<std::string> got;
  ASSERT_TRUE(store->Lines(std::nullopt, false, &got, &why)) << why;
  EXPECT_EQ(got, std::vector<std::string>{line});
  // What it may not do: change or take away what a bench wrote.
  OdbcConnection raw;
  SqlError e;
  ASSERT_TRUE(raw.Open(DriverConnection(bench, db->BenchPassword()), 10, &e)) << e.message;
  EXPECT_FALSE(raw.Run("DELETE FROM velmar_ledger", {}, nullptr, &e));
  EXPECT_FALSE(raw.Run("UPDATE velmar_ledger SET result = 'x'", {}, nullptr, &e));
  EXPECT_FALSE(raw.Run("DROP TABLE velmar_ledger", {}, nullptr, &e));

  // A whole run of the loader with that role.
  setenv("VELMAR_LEDGER_PASSWORD", db->BenchPassword().c_str(), 1);
  ProgramFolder folder;
  folder.Steps("0", "0", "1", "0");
  TempDir work;
  LoaderProcess loader(folder, work.path(), "--simulate inst --ledger-db '" + bench + "'");
  loader.Type("upgrade\n" + kEnters);
  EXPECT_EQ(loader.Wait(), 0) << loader.Output();
  setenv("VELMAR_LEDGER_PASSWORD", db->Password().c_str(), 1);
  EXPECT_EQ(ReadReport(work / "Velmar-report.json")["central_ledger"]["reached"], true);
  auto local = LocalKeys(work / "Velmar-history.jsonl");
  local["B1/start/0"] = 1;
  EXPECT_EQ(db->Keys(), local);
}

// A plain session, written out: the loader works and says so once, in the status box and
// the log, never with the password.
TEST_F(CentralDb, APlainSessionIsSaidOnce) {
  ProgramFolder folder;
  folder.Steps("0", "0", "1", "0");
  TempDir work;
  LoaderProcess loader(folder, work.path(), "--simulate inst --ledger-db '" + db->Plain() + ";SSLmode=disable'");
  loader.Type("upgrade\n" + kEnters);
  EXPECT_EQ(loader.Wait(), 0) << loader.Output();
  const std::string out = loader.Output(), log = ReadFile(work / "Velmar.log");
  const std::string said = Texte(Msg::CentralNotEncrypted, 1);
  EXPECT_NE(out.find(said), std::string::npos) << out;
  EXPECT_EQ(out.find(said), out.rfind(said)) << out;
  EXPECT_NE(log.find(said), std::string::npos) << log;
  EXPECT_EQ(log.find(said), log.rfind(said)) << log;
  EXPECT_EQ(log.find(db->Password()), std::string::npos);
  EXPECT_EQ(ReadReport(work / "Velmar-report.json")["central_ledger"]["reached"], true);
}

// Every file under `dir`, read whole.
std::vector<std::pair<std::string, std::string>> FilesUnder(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> out;
  std::error_code ec;
  // Given the error code, opening a missing folder yields an empty range instead of an exception,
  // so the result is then simply empty.
  for (auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file(ec)) out.emplace_back(e.path().string(), ReadFile(e.path().string()));
  return out;
}

TEST_F(CentralDb, AWholeUpdateArrivesOnceAndNoFileHoldsThePassword) {
  ProgramFolder folder;
  folder.Steps("0", "0", "1", "0");
  TempDir work;
  LoaderProcess loader(folder, work.path(), "--simulate inst --ledger-db '" + db->Connection() + "'");
  loader.Type("upgrade\n" + kEnters);
  // Fatal on failure, because the ledger and report read below are complete only once the process
  // has ended normally.
  ASSERT_EQ(loader.Wait(), 0) << loader.Output();
  const auto local = LocalKeys(work / "Velmar-history.jsonl");
  // Guards the comparison that follows, which two empty maps would also pass.
  EXPECT_GE(local.size(), 5u);  // start, instrument, erase, written, end
  EXPECT_EQ(db->Keys(), local);
  Json r = ReadReport(work / "Velmar-report.json");
  EXPECT_EQ(r["central_ledger"]["reached"], true) << r["central_ledger"];
  EXPECT_EQ(r["central_ledger"]["waiting_runs"], 0);
  // Searches everything the run left in the work folder, whatever its name, so a new output file
  // is covered without changing this test.
  for (const auto& [path, text] : FilesUnder(work.path()))
    EXPECT_EQ(text.find(db->Password()), std::string::npos) << path;
  for (const auto& [path, text] : FilesUnder(folder.dir.path()))
    EXPECT_EQ(text.find(db->Password()), std::string::npos) << path;
  EXPECT_EQ(loader.Output().find(db->Password()), std::string::npos);
}

// Two loaders in two work folders and a station's two lanes write at once: every line of
// every ledger arrives, once.
TEST_F(CentralDb, TwoLoadersAndAStationsLanesWriteAtOnce) {
  ProgramFolder a, b, c;
  for (ProgramFolder* f : {&a, &b, &c}) f->Steps("0", "0", "1", "0");
  TempDir workA, workB, workC;
  const std::string central = " --ledger-db '" + db->Connection() + "'";
  LoaderProcess one(a, workA.path(), "--simulate inst" + central);
  LoaderProcess two(b, workB.path(), "--simulate inst" + central);
  LoaderProcess station(c, workC.path(), "--station --simulate inst --lanes 2" + central);
  // The second lane's control file shows that the station has set up its lanes, so typing starts
  // only after that.
  ASSERT_TRUE(WaitForFile(workC / "inst/2/control"));
  one.Type("upgrade\n" + kEnters);
  two.Type("upgrade\n" + kEnters);
  station.Type("upgrade all\n" + std::string(120, '\n'));
  EXPECT_EQ(one.Wait(), 0) << one.Output();
  EXPECT_EQ(two.Wait(), 0) << two.Output();
  EXPECT_EQ(station.Wait(), 0) << station.Output();
  // Counts are added, not overwritten: a key found in two ledgers would give 2 and differ from a
  // database that holds it once.
  std::map<std::string, int> local;
  for (const std::string& ledger : {workA / "Velmar-history.jsonl", workB / "Velmar-history.jsonl", workC / "Velmar-history.jsonl"})
    for (auto& [k, n] : LocalKeys(ledger)) local[k] += n;
  // Four updates, one for each single loader and one for each of the two lanes, with at least five
  // lines apiece, make 20 distinct keys. Runs sharing an id would fall short of that.
  EXPECT_GE(local.size(), 4u * 5u);
  EXPECT_EQ(db->Keys(), local);
}

// Lines for a serial number from two PCs' ledgers; `--history` in either folder shows both
// once each folder's lines were sent.
std::string EndLine(const char* run, const char* pc, int serial, const char* started, const char* arm) {
  // The arguments are pasted in unescaped, so they must hold no quotes or backslashes. The closing
  // line feed matters, since the forwarder leaves an unterminated line waiting.
  return std::string(R"({"event":"end","run_id":")") + run + R"(","seq":1,"run":"update","started":")" + started +
         R"(","ended":")" + started + R"(","pc":")" + pc + R"(","serial_number":)" + std::to_string(serial) +
         R"(,"firmware_before":{"arm":null,"m16c":null},"firmware_after":{"arm":")" + arm +
         R"(","m16c":null},"images":[],"result":"completed","outcome":"OpFin","failure_reason":null})" + "\n";
}

TEST_F(CentralDb, HistoryReadsEveryPcsRunsAndCountsTags) {
  ProgramFolder folder(false);
  TempDir benchA, benchB;
  WriteFile(benchA / "Velmar-history.jsonl", EndLine("A1", "BENCH-A", 24101, "2026-12-01T08:00:00Z", "v1") +
                                                 EndLine("A2", "BENCH-A", 4102, "2026-12-02T08:00:00Z", "v1"));
  WriteFile(benchB / "Velmar-history.jsonl", EndLine("B1", "BENCH-B", 24101, "2026-12-03T08:00:00Z", "v2"));
  const std::string loader = "'" + folder.dir.path() + "/velmar-loader' ";
  const std::string central = " --ledger-db '" + db->Connection() + "'";
  auto run = [&](const TempDir& where, const std::string& args) {
    // The loader runs with the bench's folder as its current directory, which is how it finds that
    // bench's ledger. EXPECT is used because ASSERT cannot return from a lambda that yields a
    // string. The quotes around the connection string keep its semicolons from the shell.
    EXPECT_EQ(ProgramFolder::Shell("cd '" + where.path() + "' && " + loader + args + central + " >out.txt 2>err.txt"), 0)
        << ReadFile(where / "err.txt");
    return ReadFile(where / "out.txt");
  };
  // Has to come before bench B's query, which can show bench A's runs only once they are in the
  // database.
  run(benchA, "--history 24101");  // sends bench A's lines
  const std::string both = run(benchB, "--history 24101");
  EXPECT_NE(both.find("BENCH-A"), std::string::npos) << both;
  EXPECT_NE(both.find("BENCH-B"), std::string::npos) << both;
  // 4102 is not part of the text 24101, so finding it would mean that the serial filter let
  // another instrument through.
  EXPECT_EQ(both.find("4102"), std::string::npos) << both;
  EXPECT_EQ(std::count(both.begin(), both.end(), '\n'), 3) << both;  // the header and two runs
  EXPECT_EQ(run(benchB, "--history --local").find("BENCH-A"), std::string::npos);
  // 24101 was left with v2 by bench B, 4102 with v1 by bench A.
  const std::string tags = run(benchB, "--history --tags --csv");
  // Each instrument counts under its latest run only. 24101 had v1 on 1 December and v2 on 3
  // December, so v1 is left with one instrument, 4102, and not two. The empty second field is the
  // null m16c tag.
  EXPECT_NE(tags.find("v1,,1,4102\r\n"), std::string::npos) << tags;
  EXPECT_NE(tags.find("v2,,1,24101\r\n"), std::string::npos) << tags;
  // A server that does not answer: said, with the way to the local file.
  const std::string nowhere = "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=x;Uid=velmar";
  // Both redirections truncate, so err.txt holds this call's message alone and nothing from the
  // earlier runs in the folder.
  EXPECT_EQ(ProgramFolder::Shell("cd '" + benchB.path() + "' && " + loader + "--history --ledger-db '" + nowhere +
                                 "' >out.txt 2>err.txt"),
            1);
  EXPECT_NE(ReadFile(benchB / "err.txt").find("--local"), std::string::npos) << ReadFile(benchB / "err.txt");
}

// A server of this test's own, stopped in the middle of a run and started again later.
TEST(CentralOutage, ServerStoppedDuringARunThenTheNextRunSendsTheLinesOnce) {
  OwnServer server;
  // Declared after the server and therefore destroyed before it.
  Database db(server.facts);
  ProgramFolder folder;
  folder.Steps("0", "0", "1", "0");
  TempDir work;
  const std::string args = "--simulate inst --ledger-db '" + db.Connection() + "'";
  {
    LoaderProcess loader(folder, work.path(), args);
    loader.Type("upgrade\n" + kEnters);
    const std::string log = work / "Velmar.log";
    // Stopping the server only once the log shows this step puts the outage inside the update,
    // after its first lines were written.
    ASSERT_TRUE(WaitForText([&log] { return ReadFile(log); }, "m16c/m16flsh", 60)) << loader.Output();
    server.Stop();
    // Losing the center must not fail the update: the exit code is 0 and the result is completed,
    // while the report says that one run waits.
    EXPECT_EQ(loader.Wait(), 0) << loader.Output();
    Json r = ReadReport(work / "Velmar-report.json");
    EXPECT_EQ(r["result"], "completed");
    EXPECT_EQ(r["central_ledger"]["reached"], false) << r["central_ledger"];
    EXPECT_EQ(r["central_ledger"]["waiting_runs"], 1);
    const std::string out = loader.Output();
    const std::string said = Texte(Msg::CentralUnreachable, 1);
    EXPECT_NE(out.find(said), std::string::npos) << out;
    // The first and last positions are equal only if the text occurs a single time.
    EXPECT_EQ(out.find(said), out.rfind(said)) << "said once\n" << out;
  }
  // Must precede db.Keys(), which needs a server to answer. What was stored before the stop is
  // still there.
  server.Start();
  EXPECT_LT(db.Keys().size(), LocalKeys(work / "Velmar-history.jsonl").size());  // the run's end waited
  {
    LoaderProcess loader(folder, work.path(), args);
    // A second update in the same work folder adds its own run to the same ledger and takes the
    // waiting lines along.
    loader.Type("upgrade\n" + kEnters);
    EXPECT_EQ(loader.Wait(), 0) << loader.Output();
    EXPECT_EQ(ReadReport(work / "Velmar-report.json")["central_ledger"]["reached"], true);
  }
  const auto local = LocalKeys(work / "Velmar-history.jsonl");
  std::set<std::string> runs;
  // Keys begin with the run id followed by a slash, so the part before the first slash identifies
  // the run. The set must hold the interrupted run and the one after it.
  for (auto& [k, n] : local) runs.insert(k.substr(0, k.find('/')));
  EXPECT_EQ(runs.size(), 2u);
  EXPECT_EQ(db.Keys(), local);
}

}  // namespace
}  // namespace velmar::test
