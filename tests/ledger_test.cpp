// The service ledger as a service centre reads it: lines of several runs, some cut short.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "records/ledger.h"
#include "platform/system.h"
#include "support/fixtures.h"

namespace velmar::test {
namespace {

// Each constant is one ledger line with its line feed, so tests can join them in any order or cut
// them short. The line feed is a separate literal because a raw string would keep the backslash
// and the n as two characters. The start line knows neither port nor serial number yet.
const std::string kStart1 =
    R"({"event":"start","run_id":"A","run":"update","started":"2026-12-16T09:00:00Z","loader_version":"3.0","pc":"bench-1","port":null,"serial_number":null})"
    "\n";
const std::string kInstrument1 =
    R"({"event":"instrument","run_id":"A","run":"update","started":"2026-12-16T09:00:00Z","port":"/dev/ttyUSB0","serial_number":24117,"hardware_version":"7"})"
    "\n";
// The end line repeats the run's facts and adds the tags, images and result. It carries no "pc",
// so that value can only come from the start line with the same run_id.
const std::string kEnd1 =
    R"({"event":"end","run_id":"A","run":"update","started":"2026-12-16T09:00:00Z","ended":"2026-12-16T09:31:05Z","port":"/dev/ttyUSB0","serial_number":24117,"hardware_version":"7","firmware_before":{"arm":null,"m16c":null},"firmware_after":{"arm":"Mk7294v1.02.03","m16c":"Mk7294v2.00.1"},"images":[{"target":"/dev/hd/hdc","file":"appli.bin","sha256":"ab12","completed":true}],"result":"completed","outcome":"OpFin","failure_reason":null})"
    "\n";
const std::string kStart2 =
    R"({"event":"start","run_id":"B","run":"update","started":"2026-12-16T10:00:00Z","loader_version":"3.0","pc":"bench-1","port":null,"serial_number":null})"
    "\n";
const std::string kInstrument2 =
    R"({"event":"instrument","run_id":"B","run":"update","started":"2026-12-16T10:00:00Z","port":"/dev/ttyUSB1","serial_number":30001,"hardware_version":null})"
    "\n";
// The escaped quotes and the comma in the reason are deliberate test data: the parser must undo
// the JSON escapes, and the CSV must quote the cell again. From 10:00:00 to 10:02:10 is the 130
// seconds the CSV test expects.
const std::string kEnd2Failed =
    R"({"event":"end","run_id":"B","run":"update","started":"2026-12-16T10:00:00Z","ended":"2026-12-16T10:02:10Z","port":"/dev/ttyUSB1","serial_number":30001,"hardware_version":"6","firmware_before":{"arm":null,"m16c":null},"firmware_after":{"arm":null,"m16c":null},"images":[],"result":"failed","outcome":"OpStop","failure_reason":"no prompt after \"rx\", then \"x\""})"
    "\n";

struct ParseCase {
  const char* name;
  // GoogleTest calls this to show a parameter in its messages; without it a struct like this would
  // be printed as raw bytes.
  friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
  std::string text;
  size_t runs;
  int skipped;
  const char* lastResult;
  int lastSerial;  // 0: none known
};

class Ledger : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Ledger, JoinsTheLinesOfEachRunAndSkipsWhatDoesNotRead) {
  const ParseCase& c = GetParam();
  // Starting at -1 makes a count that was never written fail even in the cases that expect 0.
  int skipped = -1;
  std::vector<LedgerRun> runs = ParseLedger(c.text, &skipped);
  ASSERT_EQ(runs.size(), c.runs);
  EXPECT_EQ(skipped, c.skipped);
  // The Empty case ends here, since back() on an empty vector is undefined.
  if (runs.empty()) return;
  EXPECT_EQ(runs.back().result, c.lastResult);
  EXPECT_EQ(runs.back().serial.value_or(0), c.lastSerial);
}

// The last result and serial number belong to the last run in the vector, not to the last line: in
// InterleavedRunsOfTwoLanes run A's end line comes last, yet run B is expected at the back. The
// four lines skipped in LinesOfOtherShapesAreSkipped are an array, a bare string, a start without
// run_id and an event named "pause". The names become part of the test names, so they must be
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Lines, Ledger,
    ::testing::Values(
        ParseCase{"WholeRun", kStart1 + kInstrument1 + kEnd1, 1, 0, "completed", 24117},
        ParseCase{"RunWithoutEndReadsAsInterrupted", kStart1 + kInstrument1, 1, 0, "interrupted", 24117},
        ParseCase{"KilledBeforeTheSerialNumber", kStart1, 1, 0, "interrupted", 0},
        // A crash cut the last line; the next run's first line follows on a line of its own.
        ParseCase{"TornLineIsSkipped", kStart1 + kInstrument1 + kEnd1.substr(0, 90) + "\n" + kStart2 + kInstrument2,
                  2, 1, "interrupted", 30001},
        ParseCase{"TornLastLineWithoutLineFeed", kStart1 + kInstrument1 + kEnd1 + kStart2.substr(0, 40), 1, 1,
                  "completed", 24117},
        ParseCase{"WindowsLineEnds", "{\"event\":\"start\",\"run_id\":\"C\",\"run\":\"clean-up\"}\r\n", 1, 0,
                  "interrupted", 0},
        ParseCase{"LinesOfOtherShapesAreSkipped",
                  "[1,2]\n\"text\"\n{\"event\":\"start\"}\n{\"event\":\"pause\",\"run_id\":\"A\"}\n" + kStart1, 1, 4,
                  "interrupted", 0},
        ParseCase{"InterleavedRunsOfTwoLanes", kStart1 + kStart2 + kInstrument1 + kInstrument2 + kEnd2Failed + kEnd1,
                  2, 0, "failed", 30001},
        ParseCase{"Empty", "", 0, 0, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LedgerRead, EndLineCarriesTagsImagesAndReason) {
  std::vector<LedgerRun> runs = ParseLedger(kStart1 + kInstrument1 + kEnd1 + kStart2 + kInstrument2 + kEnd2Failed);
  ASSERT_EQ(runs.size(), 2u);
  const LedgerRun& a = runs[0];
  EXPECT_EQ(a.id, "A");
  // The fields are gathered across lines: the PC is on the start line only, while the port is null
  // there and filled in by the later lines.
  EXPECT_EQ(a.pc, "bench-1");
  EXPECT_EQ(a.port, "/dev/ttyUSB0");
  EXPECT_EQ(a.hardware, "7");
  EXPECT_EQ(a.after.arm, "Mk7294v1.02.03");
  EXPECT_EQ(a.after.m16c, "Mk7294v2.00.1");
  ASSERT_EQ(a.images.size(), 1u);
  EXPECT_EQ(a.images[0].sha256, "ab12");
  EXPECT_TRUE(a.images[0].completed);
  EXPECT_EQ(runs[1].reason, "no prompt after \"rx\", then \"x\"");
  EXPECT_EQ(runs[1].hardware, "6");  // the end line knows more than the instrument line did
}

TEST(LedgerRead, TagsBeforeComeFromTheLastCompletedUpdateOfThatSerial) {
  // A run may consist of an end line alone. This one is newer than run A and carries a tag of its
  // own, but it failed, so picking simply the newest run would give v9 and break the test.
  std::string third =
      R"({"event":"end","run_id":"C","run":"update","started":"2026-12-16T11:00:00Z","ended":"2026-12-16T11:01:00Z","serial_number":24117,"firmware_after":{"arm":"Mk7294v9","m16c":null},"result":"failed"})"
      "\n";
  std::vector<LedgerRun> runs = ParseLedger(kStart1 + kEnd1 + kStart2 + kEnd2Failed + third);
  // The third argument is a run to leave out. No run is called "D", so run A counts here; leaving
  // out "A" below leaves only the failed run C for this serial number.
  auto tags = LastTags(runs, 24117, "D");
  ASSERT_TRUE(tags);
  EXPECT_EQ(tags->arm, "Mk7294v1.02.03");  // not the failed run's
  EXPECT_FALSE(LastTags(runs, 24117, "A"));  // a run is not its own "before"
  EXPECT_FALSE(LastTags(runs, 30001, ""));   // only a failed run
}

TEST(LedgerPrint, TableAndCsvShowTheRunsOfOneSerialOrAll) {
  std::vector<LedgerRun> runs = ParseLedger(kStart1 + kInstrument1 + kEnd1 + kStart2 + kInstrument2 + kEnd2Failed);
  // An empty optional lists the runs of all serial numbers, a value only those of that one.
  std::string table = HistoryTable(runs, std::nullopt);
  EXPECT_NE(table.find("2026-12-16 09:00  24117"), std::string::npos) << table;
  EXPECT_NE(table.find("- → Mk7294v1.02.03"), std::string::npos) << table;
  EXPECT_NE(table.find("31:05"), std::string::npos) << table;
  EXPECT_NE(table.find("30001"), std::string::npos) << table;
  std::string one = HistoryTable(runs, 30001);
  EXPECT_EQ(one.find("24117"), std::string::npos) << one;
  EXPECT_NE(one.find("failed"), std::string::npos) << one;
  // Columns line up: "serial" starts where the serial numbers do, arrows counted as one.
  size_t header = table.find("serial"), row = table.find("24117") - table.find('\n') - 1;
  // The row value is the serial number's offset within the first line after the header: its
  // position in the text, less the header's length and its line feed.
  EXPECT_EQ(header, row) << table;

  std::string csv = HistoryCsv(runs, 30001);
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
            "started,ended,serial,hardware,run,arm_before,arm_after,m16c_before,m16c_after,result,outcome,duration_s,"
            "reason,port,pc,loader_version,run_id");
  // The reason holds a comma and quotes, so the whole cell is quoted and each quote in it doubled.
  // Rows end with a carriage return and line feed.
  EXPECT_NE(csv.find(",failed,OpStop,130,\"no prompt after \"\"rx\"\", then \"\"x\"\"\",/dev/ttyUSB1,bench-1,3.0,B\r\n"),
            std::string::npos)
      << csv;
  // One line feed ends the header and one the single run of 30001; run A is filtered out.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2);
}

TEST(LedgerPrint, Durations) {
  // The second case crosses midnight: 23:50 to 01:02 is 72 minutes, shown in hours and minutes. A
  // missing end, an end before the start and an unreadable time all give an empty text.
  struct Case {
    const char *from, *to, *want;
  } cases[] = {{"2026-12-16T09:00:00Z", "2026-12-16T09:31:05Z", "31:05"},
               {"2026-12-16T23:50:00Z", "2026-12-17T01:02:00Z", "1 h 12 min"},
               {"2026-12-16T09:00:00Z", "", ""},
               {"2026-12-16T09:00:00Z", "2026-12-16T08:00:00Z", ""},
               {"yesterday", "2026-12-16T08:00:00Z", ""}};
  for (const Case& c : cases) EXPECT_EQ(Duration(c.from, c.to), c.want) << c.from << " " << c.to;
}

TEST(LedgerFile, AppendedLinesSurviveACutLineBeforeThem) {
  TempDir dir;
  const std::string path = dir / "Velmar-history.jsonl";
  ASSERT_TRUE(AppendLine(path, kStart1));
  // The file is rewritten with 50 bytes of an end line and no line feed, as an interrupted write
  // would leave it.
  WriteFile(path, ReadFile(path) + kEnd1.substr(0, 50));  // a crash in mid-line
  ASSERT_TRUE(AppendLine(path, kStart2));
  ASSERT_TRUE(AppendLine(path, kEnd2Failed));
  int skipped = 0;
  std::vector<LedgerRun> runs = ParseLedger(ReadFile(path), &skipped);
  // Only the cut line is lost. Run A keeps its start line and so reads as interrupted, and run B
  // is read with its result.
  EXPECT_EQ(skipped, 1);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].result, "interrupted");
  EXPECT_EQ(runs[1].result, "failed");
  // A missing folder is not created; the append reports failure.
  EXPECT_FALSE(AppendLine(dir / "no-such-folder/Velmar-history.jsonl", kStart1));
}

// Eight lanes append to one ledger at once, after a crash left a line cut short: each append
// is whole and alone, so the cut line gets one line feed, never an empty line after it, and
// no line is torn (some are longer than a pipe's atomic write).
TEST(LedgerFile, EightLanesAppendingAtOnceWriteWholeLines) {
  TempDir dir;
  const std::string path = dir / "Velmar-history.jsonl";
  constexpr int kLanes = 8, kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    WriteFile(path, (FileExists(path) ? ReadFile(path) : std::string()) + kEnd1.substr(0, 50));  // a crash in mid-line
    std::atomic<int> ready{0};
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < kLanes; ++lane)
      lanes.emplace_back([&, lane] {
        const std::string line = nlohmann::json{{"event", "start"}, {"run_id", std::to_string(round) + "-" + std::to_string(lane)},
                                                {"pad", std::string(lane % 2 ? 9000 : 10, 'x')}}
                                     .dump() +
                                 "\n";
        ++ready;
        while (ready < kLanes) std::this_thread::yield();
        EXPECT_TRUE(AppendLine(path, line));
      });
    for (std::thread& t : lanes) t.join();
  }
  std::istringstream in(ReadFile(path));
  int whole = 0, cut = 0;
  for (std::string line; std::getline(in, line);) {
    ASSERT_FALSE(line.empty()) << "an empty line after " << whole << " whole ones";
    if (nlohmann::json::accept(line)) {
      ++whole;
    } else {
      ++cut;
      EXPECT_EQ(line, kEnd1.substr(0, 50));
    }
  }
  EXPECT_EQ(whole, kLanes * kRounds);
  EXPECT_EQ(cut, kRounds);
}

// Streamed, the runs are the ones the whole read finds, in the same order: lanes' lines
// interleaved, a run killed before its end, a cut line. A run whose end never came is handed
// on once the window of later runs is full, not held to the end of the file.
TEST(LedgerStream, TheRunsOfAWholeReadOneAtATime) {
  TempDir dir;
  const std::string path = dir / "Velmar-history.jsonl";
  auto line = [](const std::string& id, const char* event, int serial, const char* result) {
    nlohmann::json j{{"event", event}, {"run_id", id}, {"run", "update"}, {"started", "2027-01-01T10:00:00Z"},
                     {"serial_number", serial}};
    if (std::string(event) == "end") j["result"] = result, j["ended"] = "2027-01-01T10:20:00Z";
    return j.dump() + "\n";
  };
  std::string text = line("K", "start", 9, "");  // killed: no end ever
  for (int i = 0; i < 3000; ++i) {
    const std::string a = "A" + std::to_string(i), b = "B" + std::to_string(i);
    text += line(a, "start", i, "") + line(b, "start", i + 1, "") + line(b, "end", i + 1, "failed") +
            line(a, "end", i, "completed");
  }
  text += kEnd1.substr(0, 40) + "\n" + line("Z", "start", 7, "");
  WriteFile(path, text);
  std::vector<LedgerRun> whole;
  int wholeSkipped = 0;
  ASSERT_TRUE(ReadLedgerFile(path, &whole, &wholeSkipped));
  std::vector<std::string> streamed;
  int skipped = 0;
  size_t killedAt = 0;
  ASSERT_TRUE(StreamLedgerFile(path, [&](const LedgerRun& r) {
    if (r.id == "K") killedAt = streamed.size() + 1;
    streamed.push_back(r.id + " " + r.result + " " + std::to_string(r.serial.value_or(-1)));
  }, &skipped));
  std::vector<std::string> expected;
  for (const LedgerRun& r : whole) expected.push_back(r.id + " " + r.result + " " + std::to_string(r.serial.value_or(-1)));
  EXPECT_EQ(streamed, expected);
  EXPECT_EQ(skipped, wholeSkipped);
  EXPECT_EQ(skipped, 1);
  EXPECT_EQ(killedAt, 1u);  // first, as it began first
  // Read up to a size: the runs of those bytes only (what a second pass sees while benches append).
  std::vector<std::string> firstLines;
  ASSERT_TRUE(StreamLedgerFile(path, [&](const LedgerRun& r) { firstLines.push_back(r.id + " " + r.result); }, nullptr,
                               nullptr, static_cast<long long>(line("K", "start", 9, "").size() + line("A0", "start", 0, "").size())));
  EXPECT_EQ(firstLines, (std::vector<std::string>{"K interrupted", "A0 interrupted"}));
}

// The table a row at a time is the table at once, columns and all.
TEST(LedgerStream, TablePrintedARowAtATimeIsTheWholeTable) {
  const std::vector<LedgerRun> runs = ParseLedger(kStart1 + kInstrument1 + kEnd1 + kStart2 + kEnd2Failed);
  for (bool withPc : {false, true}) {
    HistoryTablePrinter table(withPc);
    for (const LedgerRun& r : runs) table.Fit(r);
    std::string rows = table.Header();
    for (const LedgerRun& r : runs) rows += table.Row(r);
    EXPECT_EQ(rows, HistoryTable(runs, std::nullopt, withPc));
  }
}

// The destructive steps: what a run erased and never wrote whole is still erased at the next
// start, whatever runs of that port or instrument left it alone since.
std::string StepLine(const char* id, int seq, const char* event, const char* target, const char* port, int serial,
                     const char* started = "2027-01-01T10:00:00Z") {
  std::string serialJson = serial ? std::to_string(serial) : "null";
  return std::string(R"({"event":")") + event + R"(","run_id":")" + id + R"(","seq":)" + std::to_string(seq) +
         R"(,"started":")" + started + R"(","target":")" + target + R"(","port":")" + port +
         R"(","serial_number":)" + serialJson + "}\n";
}

TEST(LedgerSteps, WhatWasErasedAndNeverWrittenWholeIsLeftErasedOnTheInstrumentThatSaidItsNumber) {
  const std::string boot = "/dev/hd/hdb", data = "/dev/hd/hdd";
  struct Case {
    const char* name;
    std::string text;
    int serial;
    std::vector<std::string> left;
  };
  const std::string erasedBoot = StepLine("A", 1, "erase", "/dev/hd/hdb", "/dev/ttyUSB0", 24101);
  const std::string wroteBoot = StepLine("A", 2, "written", "/dev/hd/hdb", "/dev/ttyUSB0", 24101);
  const std::string otherRun = StepLine("B", 1, "erase", "/dev/hd/hdd", "/dev/ttyUSB0", 24101);
  const std::string retried = StepLine("C", 1, "erase", "/dev/hd/hdb", "/dev/ttyUSB1", 24101) +
                              StepLine("C", 2, "written", "/dev/hd/hdb", "/dev/ttyUSB1", 24101);
  // Another instrument on the same port: its bootloader written whole says nothing of 24101's.
  const std::string otherInstrument = StepLine("D", 1, "erase", "/dev/hd/hdb", "/dev/ttyUSB0", 24103) +
                                      StepLine("D", 2, "written", "/dev/hd/hdb", "/dev/ttyUSB0", 24103);
  const Case cases[] = {
      {"ErasedOnly", erasedBoot, 24101, {boot}},
      {"WrittenWholeAfterwards", erasedBoot + wroteBoot, 24101, {}},
      {"ALaterRunLeavesItAlone", erasedBoot + otherRun, 24101, {boot, data}},
      {"AnotherInstrumentOnThatPortKnowsNothing", erasedBoot, 24103, {}},
      {"AnotherInstrumentsWriteLeavesItErased", erasedBoot + otherInstrument, 24101, {boot}},
      {"WrittenOnAnotherPort", erasedBoot + retried, 24101, {}},
      {"ALineWithoutTargetIsSkipped", R"({"event":"erase","run_id":"A","seq":1,"port":"/dev/ttyUSB0","serial_number":24101})" "\n",
       24101, {}},
  };
  for (const Case& c : cases) {
    int skipped = 0;
    std::vector<LedgerRun> runs = ParseLedger(c.text, &skipped);
    EXPECT_EQ(LeftErased(runs, c.serial), c.left) << c.name;
  }
  int skipped = 0;
  ParseLedger(R"({"event":"erase","run_id":"A","seq":1})" "\n", &skipped);
  EXPECT_EQ(skipped, 1);
}

// The ledger of one work folder and the program folder's record hold the same step lines of a
// run, or one of them holds runs the other never saw (another work folder, a lost ledger).
TEST(LedgerSteps, TheTwoRecordsAreReadAsOneByInstrument) {
  const std::string aErased = StepLine("A", 1, "erase", "/dev/hd/hdb", "/dev/ttyUSB0", 24101, "2027-01-01T10:00:00Z");
  const std::string aWritten = StepLine("A", 2, "written", "/dev/hd/hdb", "/dev/ttyUSB0", 24101, "2027-01-01T10:00:00Z");
  const std::string bErased = StepLine("B", 1, "erase", "/dev/hd/hdd", "/dev/ttyUSB1", 4102, "2027-01-01T11:00:00Z");
  const std::string cRecovered = StepLine("C", 1, "erase", "/dev/hd/hdb", "/dev/ttyUSB2", 24101, "2027-01-01T12:00:00Z") +
                                 StepLine("C", 2, "written", "/dev/hd/hdb", "/dev/ttyUSB2", 24101, "2027-01-01T12:00:00Z");
  const std::string unnamed = StepLine("U", 1, "erase", "/dev/hd/hdb", "/dev/ttyUSB3", 0, "2027-01-01T09:00:00Z");
  struct Case {
    const char* name;
    std::string ledger, record;
    std::vector<std::pair<std::optional<int>, std::vector<std::string>>> erased;  // serial, targets
  };
  const Case cases[] = {
      {"BothHoldTheRun", aErased, aErased, {{24101, {"/dev/hd/hdb"}}}},
      {"TheLedgerWasLost", "", aErased + bErased, {{24101, {"/dev/hd/hdb"}}, {4102, {"/dev/hd/hdd"}}}},
      {"TheRecordHasTheWriteTheLedgerMissed", aErased, aErased + aWritten, {}},
      // Recovered from another work folder: that folder's ledger is not this one.
      {"RecoveredFromAnotherFolder", aErased + bErased, aErased + cRecovered + bErased, {{4102, {"/dev/hd/hdd"}}}},
      {"AnUnnamedRunStandsAlone", unnamed, unnamed, {{std::nullopt, {"/dev/hd/hdb"}}}},
  };
  for (const Case& c : cases) {
    std::vector<ErasedInstrument> got = ErasedInstruments(MergeRuns(ParseLedger(c.ledger), ParseLedger(c.record)));
    std::vector<std::pair<std::optional<int>, std::vector<std::string>>> seen;
    for (const ErasedInstrument& e : got) seen.push_back({e.serial, e.targets});
    EXPECT_EQ(seen, c.erased) << c.name;
  }
}

// What an instrument or a hand-edited line puts into the ledger is shown, never obeyed: a
// spreadsheet takes no cell for a formula, a terminal gets no control byte.
TEST(LedgerPrint, CellsAreSafeToOpenAndToShow) {
  struct Case {
    const char* reason;
    const char* csvCell;    // as it stands in the CSV
    const char* tableCell;  // as the table shows it
  };
  // In the CSV a cell starting with =, +, -, @, a tab or a carriage return gets an apostrophe in
  // front, and one with a comma, quote or line break is quoted; the escape byte stays as it is.
  // The table does the reverse: it leaves formula signs alone and writes control bytes out, a tab
  // as \x09.
  const Case cases[] = {
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\"", "=HYPERLINK(\"http://x\")"},
      {"+1", "'+1", "+1"},
      {"-2+3", "'-2+3", "-2+3"},
      {"@SUM(A1)", "'@SUM(A1)", "@SUM(A1)"},
      {"\tcmd", "'\tcmd", "\\x09cmd"},
      {"\rcmd", "\"'\rcmd\"", "\\x0Dcmd"},
      {"plain, with a comma", "\"plain, with a comma\"", "plain, with a comma"},
      {"esc \x1b[31mred", "esc \x1b[31mred", "esc \\x1B[31mred"},
      {"two\nlines", "\"two\nlines\"", "two\\x0Alines"},
  };
  for (const Case& c : cases) {
    LedgerRun r;
    r.id = "A";
    r.started = "2026-12-16T09:00:00Z";
    r.result = "failed";
    r.reason = c.reason;
    const std::string csv = HistoryCsv({r}, std::nullopt), table = HistoryTable({r}, std::nullopt);
    // The commas on both sides make the match cover the whole cell, so a missing apostrophe or a
    // stray quote fails.
    EXPECT_NE(csv.find("," + std::string(c.csvCell) + ","), std::string::npos) << c.reason << "\n" << csv;
    EXPECT_NE(table.find(c.tableCell), std::string::npos) << c.reason << "\n" << table;
    for (char ch : table) EXPECT_FALSE(ch == '\x1b' || ch == '\r' || ch == '\t') << c.reason;
    // A line feed is the one control byte the table may hold, as its row end; a reason with a raw
    // one would add a third.
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 2) << c.reason;  // the header and the run
  }
}

// The file is read line by line: a line past the limit is skipped unread and counted, the
// runs around it are kept, and the same file read whole gives the same runs.
TEST(LedgerFile, ReadLineByLineWithALineTooLong) {
  TempDir dir;
  const std::string path = dir / "Velmar-history.jsonl";
  // Apart from its length this is a valid start line, so nothing but the limit can cause the skip;
  // if it were read, a third run "X" would appear.
  const std::string huge = R"({"event":"start","run_id":"X","reason":")" + std::string(kLedgerLineLimit + 10, 'x') + "\"}\n";
  WriteFile(path, kStart1 + kInstrument1 + huge + kEnd1 + kStart2);
  std::vector<LedgerRun> runs;
  int skipped = 0, tooLong = 0;
  ASSERT_TRUE(ReadLedgerFile(path, &runs, &skipped, &tooLong));
  // The long line counts in both numbers: tooLong tells how many of the skipped lines were skipped
  // for their length.
  EXPECT_EQ(skipped, 1);
  EXPECT_EQ(tooLong, 1);
  ASSERT_EQ(runs.size(), 2u);
  // Run A's end line stands right after the long one, so this also shows that reading resumes at
  // the next line.
  EXPECT_EQ(runs[0].result, "completed");
  EXPECT_EQ(runs[1].id, "B");
  int wholeSkipped = 0;
  EXPECT_EQ(ParseLedger(ReadFile(path), &wholeSkipped).size(), runs.size());
  EXPECT_EQ(wholeSkipped, 1);
  EXPECT_FALSE(ReadLedgerFile(dir / "none.jsonl", &runs));
}

// The file as it grows: each look reads what was appended, a line being written waits for
// its line feed, and a file replaced by a shorter one is read anew.
TEST(LedgerFile, FollowedAsItGrows) {
  TempDir dir;
  const std::string path = dir / "Velmar-history.jsonl";
  LedgerFollower follow(path);
  EXPECT_FALSE(follow.Refresh());  // no file yet
  WriteFile(path, kStart1 + kInstrument1);
  ASSERT_TRUE(follow.Refresh());
  ASSERT_EQ(follow.Runs().size(), 1u);
  EXPECT_EQ(follow.Runs()[0].result, "interrupted");
  const std::string end = kEnd1.substr(0, kEnd1.size() - 1);
  // The temporary stream closes at the end of the statement, which puts the bytes into the file
  // before Refresh looks at it.
  std::ofstream(path, std::ios::binary | std::ios::app) << end;
  // Refresh returns true although no run changes: it fails for a missing file, not for a lack of
  // news.
  ASSERT_TRUE(follow.Refresh());
  EXPECT_EQ(follow.Runs()[0].result, "interrupted");  // the end line has no line feed yet
  // The line feed completes the waiting end line, so its two parts, seen by different looks, must
  // be read as one.
  std::ofstream(path, std::ios::binary | std::ios::app) << "\n" << kStart2;
  ASSERT_TRUE(follow.Refresh());
  ASSERT_EQ(follow.Runs().size(), 2u);
  EXPECT_EQ(follow.Runs()[0].result, "completed");
  // The file is now shorter than what was already read. Run A must vanish with the old content
  // instead of staying beside run B.
  WriteFile(path, kStart2);
  ASSERT_TRUE(follow.Refresh());
  ASSERT_EQ(follow.Runs().size(), 1u);
  EXPECT_EQ(follow.Runs()[0].id, "B");
}

std::string EndOf(const char* run, const char* pc, int serial, const char* started, const char* result, const char* arm) {
  // An empty arm is written as null, which leaves the run without a tag. The PC stands on the end
  // line here, since these runs have no start line.
  return std::string(R"({"event":"end","run_id":")") + run + R"(","run":"update","started":")" + started + R"(","pc":")" + pc +
         R"(","serial_number":)" + std::to_string(serial) + R"(,"firmware_after":{"arm":)" +
         (*arm ? "\"" + std::string(arm) + "\"" : std::string("null")) + R"(,"m16c":null},"result":")" + result + "\"}\n";
}

// Which instruments still run an old release: each counted once, by what its last completed
// update left; a later failed run changes nothing, and one never completed is "-".
TEST(LedgerPrint, InstrumentsCountedByTheFirmwareTheyWereLeftWith) {
  // Serial 101 moves from v1 to v2 and then fails, so it counts under v2 only. 103 has nothing but
  // a failed run and falls under the empty tag, which leaves 102 and 104 for v1.
  const auto runs = ParseLedger(EndOf("1", "bench-a", 101, "2026-01-01T08:00:00Z", "completed", "v1") +
                                EndOf("2", "bench-a", 102, "2026-01-02T08:00:00Z", "completed", "v1") +
                                EndOf("3", "bench-b", 101, "2026-02-01T08:00:00Z", "completed", "v2") +
                                EndOf("4", "bench-b", 101, "2026-03-01T08:00:00Z", "failed", "") +
                                EndOf("5", "bench-b", 103, "2026-03-02T08:00:00Z", "failed", "") +
                                EndOf("6", "bench-a", 104, "2026-03-03T08:00:00Z", "completed", "v1"));
  const std::vector<TagCount> counts = CountTags(runs);
  ASSERT_EQ(counts.size(), 3u);
  EXPECT_EQ(counts[0].tags.arm, "v1");
  EXPECT_EQ(counts[0].serials, (std::vector<int>{102, 104}));
  // The group of two comes first, its serial numbers ascending. The other two hold one instrument
  // each, so the test looks them up by tag and does not depend on their order.
  std::map<std::string, std::vector<int>> rest{{counts[1].tags.arm, counts[1].serials}, {counts[2].tags.arm, counts[2].serials}};
  EXPECT_EQ(rest["v2"], std::vector<int>{101});
  EXPECT_EQ(rest[""], std::vector<int>{103});
  const std::string table = TagsTable(counts);
  EXPECT_NE(table.find("v1            -              2            102 104"), std::string::npos) << table;
  // A missing tag is an empty cell in the CSV, where the table shows "-".
  EXPECT_NE(TagsCsv(counts).find("v1,,2,102 104\r\n"), std::string::npos) << TagsCsv(counts);
  // Every PC's runs in one table: the PC named.
  const std::string all = HistoryTable(runs, 101, true);
  // Serial 101 was updated on bench-a and later on bench-b, so both names must show even with the
  // filter on one instrument.
  EXPECT_NE(all.find("PC"), std::string::npos);
  EXPECT_NE(all.find("bench-a"), std::string::npos);
  EXPECT_NE(all.find("bench-b"), std::string::npos);
  // Without the third argument the PC is left out.
  EXPECT_EQ(HistoryTable(runs, 101).find("bench-a"), std::string::npos);
}

}  // namespace
}  // namespace velmar::test
