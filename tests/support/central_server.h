// A PostgreSQL server of the tests' own (pg-server.sh) and a fresh database on it for each
// test, reached through unixODBC; what a ledger's lines are, by key.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "records/central.h"
#include "platform/odbc.h"
#include "support/fixtures.h"
#include "support/program_folder.h"

namespace velmar::test {

inline std::string StateValue(const std::string& state, const std::string& key) {
  std::istringstream in(ReadFile(state));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return "";
}

inline std::string Script() { return std::string(VELMAR_SOURCE_DIR) + "/tests/support/pg-server.sh"; }

// A server's facts and a database of this test's own on it.
class Database {
 public:
  explicit Database(const std::string& state) : state_(state) {
    std::random_device rd;
    name_ = "t_" + std::to_string(rd()) + std::to_string(rd() % 1000);
    EXPECT_EQ(ProgramFolder::Shell("'" + Script() + "' newdb '" + state + "' " + name_), 0);
    // The password reaches the loaders the way a technician's script hands it over.
    setenv("VELMAR_LEDGER_PASSWORD", Password().c_str(), 1);
  }
  std::string Password() const { return StateValue(state_, "password"); }
  std::string Port() const { return StateValue(state_, "port"); }
  std::string Ca() const { return StateValue(state_, "ca"); }
  std::string WrongCa() const { return StateValue(state_, "wrong_ca"); }
  std::string BenchPassword() const { return StateValue(state_, "bench_password"); }
  std::string Name() const { return name_; }
  // Without the password: it comes from the environment. The server's root certificate is
  // where a bench keeps it; the loader asks for verify-full itself.
  std::string Connection() const { return Plain() + ";pqopt={sslrootcert=" + Ca() + "}"; }
  // Without a root: what a setting that names its own SSL mode adds to.
  std::string Plain(const std::string& uid = "velmar") const {
    return "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + Port() + ";Database=" + name_ + ";Uid=" + uid;
  }
  std::vector<SqlRow> Query(const std::string& sql) const {
    OdbcConnection db;
    SqlError e;
    std::vector<SqlRow> rows;
    EXPECT_TRUE(db.Open(ConnectionWithPassword(Connection()), 10, &e)) << e.message;
    EXPECT_TRUE(db.Run(sql, {}, &rows, &e)) << e.message;
    return rows;
  }
  // Every stored line's key, with how many times it is there.
  std::map<std::string, int> Keys() const {
    std::map<std::string, int> keys;
    for (const SqlRow& r : Query("SELECT run_id || '/' || event || '/' || seq FROM velmar_ledger")) ++keys[*r[0]];
    return keys;
  }

 private:
  std::string state_, name_;
};

// The keys of a local ledger's lines.
inline std::map<std::string, int> LocalKeys(const std::string& ledger) {
  std::map<std::string, int> keys;
  std::istringstream in(ReadFile(ledger));
  for (std::string line; std::getline(in, line);)
    if (auto r = RowOfLine(line)) ++keys[r->runId + "/" + r->event + "/" + std::to_string(r->seq)];
  return keys;
}


// A server started for one test and removed after it, for a test that stops it, or one
// outside ctest's shared server.
class OwnServer {
 public:
  OwnServer() { EXPECT_EQ(ProgramFolder::Shell("'" + Script() + "' start '" + facts + "'"), 0); }
  ~OwnServer() { ProgramFolder::Shell("'" + Script() + "' remove '" + facts + "'"); }
  void Stop() { EXPECT_EQ(ProgramFolder::Shell("'" + Script() + "' stop '" + facts + "'"), 0); }
  void Start() { EXPECT_EQ(ProgramFolder::Shell("'" + Script() + "' start-again '" + facts + "'"), 0); }
  TempDir dir;
  const std::string facts = dir / "server";
};

}  // namespace velmar::test
