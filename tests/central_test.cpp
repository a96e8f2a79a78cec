// The service center's ledger without a server: what is sent of the local ledger, when, and
// what the offset file says, against a store that records what it got and fails on demand.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "records/central.h"
#include "records/ledger.h"
#include "platform/odbc.h"
#include "platform/system.h"
#include "support/fixtures.h"

namespace velmar::test {
namespace {

struct ConnectionCase {
  const char* name;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name in messages in
  // place of a dump of its bytes.
  friend void PrintTo(const ConnectionCase& c, std::ostream* os) { *os << c.name; }
  const char* given;
  const char* password;
  // Concerns the given string alone, before any password is added.
  bool hasPassword;
  const char* masked;  // of the connection string with the password added
};

class Connection : public ::testing::TestWithParam<ConnectionCase> {};

// Each case goes through the whole path: look for a password in the given string, add one, mask
// the result and read the password back. ODBC wraps a value holding a semicolon or brace in braces
// and doubles a closing brace, so p;w}d travels as {p;w}}d} and must come back as p;w}d.
TEST_P(Connection, PasswordIsFoundAddedQuotedAndMasked) {
  const ConnectionCase& c = GetParam();
  EXPECT_EQ(HasPassword(c.given), c.hasPassword);
  const std::string full = ConnectionString(c.given, c.password);
  EXPECT_EQ(MaskPassword(full), c.masked);
  // Cases without a password to add skip these checks, since searching for an empty string
  // succeeds at position 0 and the first one would fail.
  if (*c.password) {
    EXPECT_EQ(MaskPassword(full).find(c.password), std::string::npos);
    EXPECT_EQ(PasswordIn(full), c.password);  // read back as given, quoting undone
  }
}

INSTANTIATE_TEST_SUITE_P(
    Strings, Connection,
    ::testing::Values(
        ConnectionCase{"BareDsnName", "velmar", "", false, "DSN=velmar"},
        ConnectionCase{"DsnWithPassword", "velmar", "s3cret", false, "DSN=velmar;PWD=***"},
        ConnectionCase{"DriverString", "Driver={PostgreSQL Unicode};Server=db;Uid=v", "p;w}d", false,
                       "Driver={PostgreSQL Unicode};Server=db;Uid=v;PWD=***"},
        ConnectionCase{"PasswordAnyCase", "DSN=v;pAsSwOrD=abc;Uid=u", "", true, "DSN=v;pAsSwOrD=***;Uid=u"},
        ConnectionCase{"BracedPasswordWithSemicolon", "DSN=v;PWD={a;b}}c};Uid=u", "", true, "DSN=v;PWD=***;Uid=u"},
        ConnectionCase{"PwdInsideAValueIsNoKey", "DSN=v;Server={pwd=x}", "", false, "DSN=v;Server={pwd=x}"},
        // The PostgreSQL driver hands pqopt to the server's library, which takes a password there.
        ConnectionCase{"PasswordInPqopt", "DSN=v;pqopt={password=abc sslmode=require};Uid=u", "", true,
                       "DSN=v;pqopt=***;Uid=u"},
        ConnectionCase{"PqoptWithoutPassword", "DSN=v;pqopt={sslrootcert=/etc/velmar/root.crt}", "", false,
                       "DSN=v;pqopt={sslrootcert=/etc/velmar/root.crt}"},
        // What follows an unclosed brace is its value to this reader: the password added after
        // it is never shown, however a driver splits the string.
        ConnectionCase{"UnclosedBraceHidesWhatFollows", "Driver={PostgreSQL Unicode;Server=db", "", false,
                       "Driver={***"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ChoiceCase {
  const char* name;
  friend void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }
  std::optional<std::string> option;
  const char* environment;
  std::optional<std::string> settings;
  const char* connection;
  const char* from;
  const char* refusal;  // what the refusal says; "" when taken
};

class CentralChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(CentralChoice, OptionThenEnvironmentThenSettingsAndNoPasswordWhereItShows) {
  const ChoiceCase& c = GetParam();
  CentralSetting s = ChooseCentral(c.option, c.environment, c.settings, "/p/Velmar-loader.settings");
  EXPECT_EQ(s.connection, c.connection);
  EXPECT_EQ(s.from, c.from);
  EXPECT_EQ(!s.error.empty(), *c.refusal != 0) << s.error;
  EXPECT_NE(s.error.find(c.refusal), std::string::npos) << s.error;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, CentralChoice,
    ::testing::Values(
        ChoiceCase{"None", std::nullopt, nullptr, std::nullopt, "", "", ""},
        ChoiceCase{"OptionFirst", "DSN=a", "DSN=b", "DSN=c", "DSN=a", "--ledger-db", ""},
        ChoiceCase{"EnvironmentBeforeSettings", std::nullopt, "DSN=b", "DSN=c", "DSN=b", "VELMAR_LEDGER_DB", ""},
        ChoiceCase{"EmptyEnvironmentIsNone", std::nullopt, "", "DSN=c", "DSN=c", "/p/Velmar-loader.settings", ""},
        ChoiceCase{"PasswordInOptionRefused", "DSN=a;PWD=x", nullptr, std::nullopt, "", "--ledger-db",
                   "VELMAR_LEDGER_PASSWORD"},
        ChoiceCase{"PasswordInSettingsRefused", std::nullopt, nullptr, "DSN=c;Password=x", "",
                   "/p/Velmar-loader.settings", "VELMAR_LEDGER_PASSWORD"},
        ChoiceCase{"PqoptPasswordInSettingsRefused", std::nullopt, nullptr, "DSN=c;pqopt={password=x}", "",
                   "/p/Velmar-loader.settings", "VELMAR_LEDGER_PASSWORD"},
        // The environment is the process's own: a password there is one of the ways offered.
        ChoiceCase{"PasswordInEnvironmentTaken", std::nullopt, "DSN=b;PWD=x", std::nullopt, "DSN=b;PWD=x",
                   "VELMAR_LEDGER_DB", ""},
        // The password would be added inside the unclosed value, where no mask finds it.
        ChoiceCase{"UnclosedBraceInOptionRefused", "Driver={PostgreSQL;Server=db", nullptr, std::nullopt, "",
                   "--ledger-db", "not closed"},
        ChoiceCase{"UnclosedBraceInEnvironmentRefused", std::nullopt, "DSN=b;Server={db", std::nullopt, "",
                   "VELMAR_LEDGER_DB", "not closed"},
        ChoiceCase{"UnclosedBraceInSettingsRefused", std::nullopt, nullptr, "DSN=c;Uid={v", "",
                   "/p/Velmar-loader.settings", "not closed"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RowCase {
  const char* name;
  friend void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }
  const char* line;
  // When false, the fields below are placeholders that the test never compares.
  bool row;
  const char* event;
  // A line without a seq is still a row and gets -1, which keeps it apart from a real first line
  // with 0.
  long long seq;
  std::optional<long long> serial;
  const char* armAfter;  // "" none
};

class CentralRows : public ::testing::TestWithParam<RowCase> {};

// Turns one ledger line into a row and compares the columns drawn from it. Only unparsable text, a
// value that is no object or a missing run id gives no row; a missing seq or an unusable serial
// number does not.
TEST_P(CentralRows, LineBecomesItsRow) {
  const RowCase& c = GetParam();
  auto r = RowOfLine(c.line);
  ASSERT_EQ(r.has_value(), c.row);
  // Reached without a value only when none was expected, as the assertion above has already
  // compared the two.
  if (!r) return;
  EXPECT_EQ(r->event, c.event);
  EXPECT_EQ(r->seq, c.seq);
  EXPECT_EQ(r->serial, c.serial);
  EXPECT_EQ(r->armAfter.value_or(""), c.armAfter);
  // The row keeps the text as written, not a rebuilt copy, so fields without a column, such as
  // images in the End case, are not lost.
  EXPECT_EQ(r->line, c.line);
}

// A serial number of -3 becomes none, but its line is still a row. Dropping it would leave a gap
// in the run.
INSTANTIATE_TEST_SUITE_P(
    Lines, CentralRows,
    ::testing::Values(
        RowCase{"End", R"({"event":"end","run_id":"R1","seq":7,"serial_number":24101,"firmware_after":{"arm":"v2","m16c":null},"images":[{"target":"/dev/hd/hdc"}]})",
                true, "end", 7, 24101, "v2"},
        RowCase{"StartWithoutSerial", R"({"event":"start","run_id":"R1","seq":0,"serial_number":null})", true, "start", 0,
                std::nullopt, ""},
        RowCase{"OlderLoaderWithoutSeq", R"({"event":"start","run_id":"R0"})", true, "start", -1, std::nullopt, ""},
        RowCase{"NegativeSerialIsNone", R"({"event":"instrument","run_id":"R1","seq":1,"serial_number":-3})", true,
                "instrument", 1, std::nullopt, ""},
        RowCase{"NoRunId", R"({"event":"start","seq":0})", false, "", 0, std::nullopt, ""},
        RowCase{"CutShort", R"({"event":"end","run_id":"R1","se)", false, "", 0, std::nullopt, ""},
        RowCase{"NotAnObject", R"(["event","start"])", false, "", 0, std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Records what it stored by key; down, or failing after a number of rows, when told.
class FakeStore : public CentralStore {
 public:
  struct Shared {
    bool down = false;
    int failAfter = -1;  // rows stored before a failure; -1 never
    std::map<std::string, int> stored;  // key → times it was sent
    std::vector<size_t> batches;
    std::vector<std::string> sentFileAtBatch;  // the offset file as each batch began
    std::string sentPath;
    std::atomic<bool> hang{false};  // Store waits while set: a server that stopped answering
  };
  explicit FakeStore(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  bool Connect(std::string* why, std::string*) override {
    if (s_->down) *why = "connection refused";
    return !s_->down;
  }
  void Disconnect() override {}
  size_t Store(const std::vector<CentralRow>& rows, std::string* why) override {
    while (s_->hang) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    s_->batches.push_back(rows.size());
    std::string sent;
    ReadFileBytes(s_->sentPath, &sent);
    s_->sentFileAtBatch.push_back(sent);
    for (size_t i = 0; i < rows.size(); ++i) {
      if (s_->down || s_->failAfter == 0) {
        *why = "server closed the connection";
        return i;
      }
      if (s_->failAfter > 0) --s_->failAfter;
      ++s_->stored[rows[i].runId + "/" + rows[i].event + "/" + std::to_string(rows[i].seq)];
    }
    return rows.size();
  }
  bool Lines(std::optional<int>, bool, std::vector<std::string>*, std::string*) override { return false; }

 private:
  std::shared_ptr<Shared> s_;
};

// Produces a complete ledger line including its line feed, so its size() is exactly the number of
// bytes the offset moves. Line("A", "start", 0) is 39 bytes.
std::string Line(const std::string& run, const char* event, int seq) {
  return R"({"event":")" + std::string(event) + R"(","run_id":")" + run + R"(","seq":)" + std::to_string(seq) + "}\n";
}

// Holds a temporary ledger, the offset file beside it and the state of the fake store. Tests
// append lines, run a forwarder over them, then compare the keys received with the offset written.
class Forwarder : public ::testing::Test {
 protected:
  Forwarder() { store->sentPath = ledger + kSentSuffix; }
  // Each call gives a new forwarder with a new store over the same shared state, much like
  // restarting the program. The default target equals the "to" value in the offset cases, so those
  // offsets are accepted.
  std::unique_ptr<LedgerForwarder> Make(const std::string& target = "DSN=center") {
    return std::make_unique<LedgerForwarder>(ledger, target, std::make_unique<FakeStore>(store));
  }
  void Append(const std::string& text) {
    // Binary mode keeps line feeds as single bytes, which the offsets depend on. The temporary
    // stream closes at the end of the statement, so the text is in the file before a forwarder
    // reads it.
    std::ofstream(ledger, std::ios::binary | std::ios::app) << text;
  }
  long long SentOffset() {
    std::string t;
    ReadFileBytes(ledger + kSentSuffix, &t);
    auto at = t.find("\"offset\":");
    // The 9 skips the quoted key and its colon, and atoll stops at the first character that is no
    // digit. A missing file or key gives -1, which cannot be mistaken for offset 0.
    return at == std::string::npos ? -1 : std::atoll(t.c_str() + at + 9);
  }
  long long Size() { return static_cast<long long>(std::filesystem::file_size(ledger)); }
  bool AllOnce(size_t count) {
    // Checks the number of distinct keys first, then that none was sent twice, so both a lost line
    // and a repeated one fail.
    if (store->stored.size() != count) return false;
    for (auto& [k, n] : store->stored)
      if (n != 1) return false;
    return true;
  }

  TempDir dir;
  // Members are initialized in the order declared: dir must come before this path, and both this
  // and store are ready when the constructor body uses them.
  std::string ledger = dir / "Velmar-history.jsonl";
  std::shared_ptr<FakeStore::Shared> store = std::make_shared<FakeStore::Shared>();
};

TEST_F(Forwarder, SendsEveryWholeLineOnceAndKeepsWhereItStopped) {
  Append(Line("A", "start", 0) + Line("A", "instrument", 1) + Line("A", "end", 2));
  auto f = Make();
  EXPECT_TRUE(f->SendNow());
  EXPECT_TRUE(AllOnce(3));
  EXPECT_EQ(SentOffset(), Size());
  // A line being written (no line feed yet) waits for its end.
  Append(R"({"event":"start","run_id":"B","seq":0})");
  // An unfinished line is not a failure: the pass succeeds and sends nothing new.
  EXPECT_TRUE(f->SendNow());
  EXPECT_TRUE(AllOnce(3));
  Append("\n");
  EXPECT_TRUE(f->SendNow());
  EXPECT_TRUE(AllOnce(4));
  EXPECT_EQ(SentOffset(), Size());
  EXPECT_EQ(f->Look().waitingLines, 0u);
}

// A server that stops answering after the login: the pass hangs in the driver, and what
// waits is still counted, from the file, not taken from the last pass that ended.
TEST_F(Forwarder, WhatWaitsIsCountedWhileAPassHangs) {
  Append(Line("A", "start", 0) + Line("A", "end", 1) + Line("B", "start", 0));
  store->hang = true;
  auto f = Make();
  EXPECT_FALSE(f->Flush(std::chrono::milliseconds(300)));
  EXPECT_EQ(f->Look().waitingRuns, 0u);  // no pass ended: what Look knows is nothing
  LedgerForwarder::State s = f->Waiting();
  EXPECT_EQ(s.waitingLines, 3u);
  EXPECT_EQ(s.waitingRuns, 2u);
  store->hang = false;
  EXPECT_TRUE(f->Flush(std::chrono::seconds(10)));
  EXPECT_EQ(f->Waiting().waitingLines, 0u);
  EXPECT_TRUE(AllOnce(3));
}

TEST_F(Forwarder, ServerDownKeepsTheLinesAndCountsTheirRunsThenSendsThemOnce) {
  Append(Line("A", "start", 0) + Line("A", "end", 1) + Line("B", "start", 0));
  store->down = true;
  auto f = Make();
  EXPECT_FALSE(f->SendNow());
  LedgerForwarder::State s = f->Look();
  EXPECT_TRUE(s.tried);
  EXPECT_FALSE(s.reachable);
  EXPECT_EQ(s.error, "connection refused");
  EXPECT_EQ(s.waitingLines, 3u);
  // Three lines wait, but they belong to two runs, A and B.
  EXPECT_EQ(s.waitingRuns, 2u);
  // Nothing was acknowledged, so no offset may be recorded. A file written here could make the
  // next start skip lines that never arrived.
  EXPECT_FALSE(std::filesystem::exists(ledger + kSentSuffix));
  // Back up: a new forwarder (the next start) sends them, once each.
  store->down = false;
  f = Make();
  EXPECT_TRUE(f->SendNow());
  EXPECT_TRUE(AllOnce(3));
  EXPECT_TRUE(f->Look().reachable);
}

TEST_F(Forwarder, OffsetIsWrittenAfterEachBatchSoACrashResendsAtMostOne) {
  std::string text;
  // Gives 25 runs of ten steps with no key repeated: i = 137 becomes run R13, seq 7.
  for (int i = 0; i < 250; ++i) text += Line("R" + std::to_string(i / 10), "step", i % 10);
  Append(text);
  auto f = Make();
  EXPECT_TRUE(f->SendNow());
  EXPECT_EQ(store->batches, (std::vector<size_t>{kCentralBatch, kCentralBatch, 50}));
  // Each batch found the one before acknowledged in the file.
  ASSERT_EQ(store->sentFileAtBatch.size(), 3u);
  EXPECT_EQ(store->sentFileAtBatch[0], "");
  // The first hundred lines are runs R0 to R9 with one-digit steps, so all have the same 39 bytes
  // and the second batch must find offset 3900.
  EXPECT_NE(store->sentFileAtBatch[1].find("\"offset\":" + std::to_string(100 * Line("R0", "step", 0).size())),
            std::string::npos)
      << store->sentFileAtBatch[1];
  EXPECT_TRUE(AllOnce(250));
}

TEST_F(Forwarder, FailureInABatchResumesAtTheFirstRowNotStored) {
  Append(Line("A", "start", 0) + Line("A", "instrument", 1) + Line("A", "erase", 2) + Line("A", "end", 3));
  store->failAfter = 2;
  auto f = Make();
  EXPECT_FALSE(f->SendNow());
  // The offset covers the two stored lines, 39 + 44 = 83 bytes, and not the whole batch. The next
  // pass therefore starts exactly at the erase line.
  EXPECT_EQ(SentOffset(), static_cast<long long>((Line("A", "start", 0) + Line("A", "instrument", 1)).size()));
  EXPECT_EQ(f->Look().waitingLines, 2u);
  EXPECT_EQ(f->Look().waitingRuns, 1u);
  store->failAfter = -1;
  EXPECT_TRUE(f->SendNow());
  EXPECT_TRUE(AllOnce(4));  // nothing of the first two sent again
}

struct OffsetCase {
  const char* name;
  friend void PrintTo(const OffsetCase& c, std::ostream* os) { *os << c.name; }
  // May contain @FIRST@, which the test replaces with the byte length of the first line.
  std::string sentFile;
  size_t sentAgain;  // lines of the three the pass sends
};

// Takes only the parameter interface as its second base, because TestWithParam derives from Test,
// which Forwarder already brings in.
class ForwarderOffset : public Forwarder, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(ForwarderOffset, WhereAPassStarts) {
  const std::string first = Line("A", "start", 0);
  Append(first + Line("A", "instrument", 1) + Line("A", "end", 2));
  std::string sent = GetParam().sentFile;
  // The marker is 7 characters long and becomes 39 here. Cases without it are written as they
  // stand.
  if (auto at = sent.find("@FIRST@"); at != std::string::npos) sent.replace(at, 7, std::to_string(first.size()));
  // Written before the forwarder is made, as a file left by an earlier start would be.
  WriteFileAtomic(ledger + kSentSuffix, sent);
  EXPECT_TRUE(Make()->SendNow());
  EXPECT_EQ(store->stored.size(), GetParam().sentAgain);
  // Wherever the pass began, it ends at the end of the ledger and replaces the old or unreadable
  // offset.
  EXPECT_EQ(SentOffset(), Size());
}

INSTANTIATE_TEST_SUITE_P(
    SentFile, ForwarderOffset,
    ::testing::Values(OffsetCase{"AfterTheFirstLine", R"({"offset":@FIRST@,"to":"DSN=center"})", 2},
                      // Another database has none of them: all go there.
                      OffsetCase{"ForAnotherDatabase", R"({"offset":@FIRST@,"to":"DSN=other"})", 3},
                      // Past the end: the ledger was replaced by a shorter one.
                      OffsetCase{"PastTheEnd", R"({"offset":999999,"to":"DSN=center"})", 3},
                      OffsetCase{"Unreadable", "garbage", 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Forwarder, LinesThatAreNoLedgerLinesAreSteppedOver) {
  Append(Line("A", "start", 0) + "not json\n" + std::string(kLedgerLineLimit + 10, 'x') + "\n" + Line("A", "end", 1));
  auto f = Make();
  EXPECT_TRUE(f->SendNow());
  EXPECT_TRUE(AllOnce(2));
  EXPECT_EQ(SentOffset(), Size());
}

TEST_F(Forwarder, ALineKickWaitsForTheRunEdgeWhileTheServerIsDown) {
  Append(Line("A", "start", 0));
  store->down = true;
  auto f = Make();
  // Returns true although the store is down, so the result does not mean that lines were
  // delivered. Look tells whether the store was reached.
  EXPECT_TRUE(f->Flush(std::chrono::seconds(10)));
  EXPECT_FALSE(f->Look().reachable);
  store->down = false;
  Append(Line("A", "end", 1));
  f->Kick(false);  // skipped: the store was down at the last try
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(f->Flush(std::chrono::seconds(10)));  // a run's edge tries again
  EXPECT_TRUE(AllOnce(2));
  EXPECT_EQ(store->batches.size(), 1u);  // one pass sent both: the line's kick sent nothing
}

TEST_F(Forwarder, OffsetFileNamesTheDatabaseWithoutItsPassword) {
  Append(Line("A", "start", 0));
  // The password is added and then masked before the forwarder sees the target, so the name it
  // writes to the offset file has *** in its place.
  auto f = std::make_unique<LedgerForwarder>(ledger, MaskPassword(ConnectionString("DSN=center", "hunter2")),
                                             std::make_unique<FakeStore>(store));
  EXPECT_TRUE(f->SendNow());
  const std::string sent = ReadFile(ledger + kSentSuffix);
  EXPECT_NE(sent.find("DSN=center;PWD=***"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("hunter2"), std::string::npos);
}

struct ScrubCase {
  const char *said, *secret, *logged;
};

TEST(Scrub, TakesTheSecretOutOfWhatADriverSaysNotOutOfItsWords) {
  const ScrubCase cases[] = {
      {"login failed for pw hunter2 (hunter2)", "hunter2", "login failed for pw *** (***)"},
      {"nothing to hide", "", "nothing to hide"},
      // A one-letter password: taken out where it stands alone, words that hold it stay whole.
      {"timeout expired", "x", "timeout expired"},
      {"password \"x\" refused; PWD={x}", "x", "password \"***\" refused; PWD={***}"},
      {"bad login hunter2hunter2", "hunter2", "bad login hunter2hunter2"},
      // Not a letter at its edges: taken out wherever it stands.
      {"conninfo: pw=ab;c}d!", "ab;c}d!", "conninfo: pw=***"},
      {"x-x", "x", "***-***"}};
  for (const ScrubCase& c : cases) EXPECT_EQ(Scrub(c.said, c.secret), c.logged) << c.said;
}

TEST(Secrets, EveryPasswordOfTheStringIsFoundToBeScrubbed) {
  EXPECT_EQ(SecretsIn("DSN=v;PWD={a;b}}c}"), std::vector<std::string>{"a;b}c"});
  EXPECT_EQ(SecretsIn("DSN=v;pqopt={password='p w\\'q' sslpassword=k sslmode=verify-full}"),
            (std::vector<std::string>{"p w'q", "k"}));
  EXPECT_EQ(SecretsIn("DSN=v;pqopt={sslrootcert=/r.crt}"), std::vector<std::string>{});
}

struct DriverCase {
  const char *setting, *password, *driven;
};

// What the loader hands the driver: encrypted to the named server unless the setting says
// otherwise, the driver's own log files off whatever the setting says, the password last.
TEST(DriverConnection, VerifiedTlsUnlessNamedAndNoDriverLogFile) {
  const DriverCase cases[] = {
      {"velmar", "", "DSN=velmar;CommLog=0;Debug=0;SSLmode=verify-full"},
      {"velmar", "s3", "DSN=velmar;CommLog=0;Debug=0;SSLmode=verify-full;PWD={s3}"},
      {"DSN=v;SSLmode=disable", "", "DSN=v;SSLmode=disable;CommLog=0;Debug=0"},
      {"DSN=v;sslmode=require;", "", "DSN=v;sslmode=require;CommLog=0;Debug=0"},
      {"DSN=v;pqopt={sslmode=verify-ca sslrootcert=/r.crt}", "",
       "DSN=v;pqopt={sslmode=verify-ca sslrootcert=/r.crt};CommLog=0;Debug=0"},
      {"DSN=v;CommLog=1;Uid=u;debug=1", "", "DSN=v;Uid=u;CommLog=0;Debug=0;SSLmode=verify-full"},
      {"DSN=v;Database=sslmode_test", "", "DSN=v;Database=sslmode_test;CommLog=0;Debug=0;SSLmode=verify-full"}};
  for (const DriverCase& c : cases) EXPECT_EQ(DriverConnection(c.setting, c.password), c.driven) << c.setting;
}

}  // namespace
}  // namespace velmar::test
