// The program as scripts and service benches run it: its own process, its own program
// folder, the terminal front end, the virtual instrument it starts itself.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include "records/ledger.h"
#include "records/sha256.h"
#include "link/instrument.h"
#include "renesas/flash.h"
#include "platform/simulator.h"
#include "support/fixtures.h"
#include "support/program_folder.h"
#include "support/report_checks.h"
#include "support/technician.h"
#include "support/timing_env.h"
#include "catalogue/catalogue.h"

namespace velmar::test {
namespace {

const std::string kEnters(40, '\n');

// The program takes commands: its start-up (log, staged firmware) is over.
bool Ready(const LoaderProcess& p) { return WaitForText([&p] { return p.Output(); }, "commands:", 30); }
// The log `path` shows the chip being programmed.
bool Programming(const std::string& path) {
  return WaitForText([&path] { return ReadFile(path); }, "m16c/m16flsh", 60);
}

struct StatusCase {
  const char* name;
  friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
  bool firmware;      // the demo firmware in the program folder
  bool bootloader;    // the ini asks for the bootloader
  const char* args;
  const char* fault;  // set on the virtual instrument before anything is typed ("" none)
  const char* input;
  int status;
  const char* result;   // the report's; "" none written
  const char* outcome;
  bool ledger;          // a run the history records (a start that stopped before any is none)
};

class ExitStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ExitStatus, TellsTheOutcomeOfTheLastRun) {
  const StatusCase& c = GetParam();
  ProgramFolder folder(c.firmware);
  if (c.bootloader) folder.Steps("2", "4", "6", "8");
  TempDir work;
  LoaderProcess loader(folder, work.path(), c.args);
  if (*c.fault) {
    ASSERT_TRUE(WaitForFile(work / "inst/control"));
    VirtualInstrument sim;
    sim.Attach(work / "inst");
    ASSERT_TRUE(sim.Control(std::string("fault ") + c.fault));
  }
  loader.Type(c.input);
  EXPECT_EQ(loader.Wait(), c.status) << loader.Output();
  if (!*c.result) {
    EXPECT_FALSE(fs::exists(work / "Velmar-report.json"));
    EXPECT_FALSE(fs::exists(work / "Velmar-history.jsonl"));
    return;
  }
  Json r = ReadReport(work / "Velmar-report.json");
  EXPECT_EQ(r["result"], c.result);
  EXPECT_EQ(r["outcome"], c.outcome);
  // Whatever the ending, the history holds the run once, started and ended, as the report says.
  std::string history = ReadFile(work / "Velmar-history.jsonl");
  std::vector<LedgerRun> runs = ParseLedger(history);
  if (!c.ledger) {
    EXPECT_TRUE(runs.empty()) << history;
    return;
  }
  ASSERT_EQ(runs.size(), 1u) << history;
  EXPECT_EQ(runs[0].result, c.result);
  EXPECT_EQ(runs[0].outcome, c.outcome);
  EXPECT_EQ(runs[0].started, r["started"]);
  EXPECT_EQ(runs[0].ended, r["ended"]);
  EXPECT_EQ(history.rfind("{\"event\":\"start\"", 0), 0u) << history;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, ExitStatus,
    ::testing::Values(
        StatusCase{"CleanUpCompleted", true, false, "--simulate inst", "", "cleanup\n\n\n\n", 0, "completed",
                   "RepairFin", true},
        StatusCase{"CleanUpFailed", true, false, "--simulate inst", "no-prompt-after=rm /etc/", "cleanup\n\n\n\n", 1,
                   "failed", "AucunCOM", true},
        StatusCase{"NoInstrument", true, false, "--port /nonexistent/ttyUSB9 --demo-firmware", "", "upgrade\n\n\n\n\n", 1,
                   "no instrument", "AucunCOM", true},
        StatusCase{"FirmwareMissingAtStart", false, false, "--simulate inst", "", "\n\n\n\n\n\n", 1, "failed",
                   "MsgErreurOuvertureFichier", false},
        StatusCase{"BootloaderDeclined", true, true, "--simulate inst", "", "upgrade\n\n\n2\n", 2, "cancelled",
                   "AvertUtilBoot", true},
        StatusCase{"NothingRun", true, false, "--simulate inst", "", "exit\n", 0, "", "", false},
        // A command read before the end of input runs; the popup that finds the input
        // ended takes its Escape, and the status says the run did not happen.
        StatusCase{"UpgradeThenEndOfInput", true, false, "--simulate inst", "", "upgrade\n", 2, "cancelled",
                   "BranchUSB", true},
        StatusCase{"CleanUpThenEndOfInput", true, false, "--simulate inst", "", "cleanup\n", 2, "cancelled",
                   "BranchUSB", true},
        StatusCase{"UnknownOption", true, false, "--frobnicate", "", "", 3, "", "", false},
        StatusCase{"PortAndSimulateTogether", true, false, "--port /dev/null --simulate", "", "", 3, "", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The first line of a catalogue text as the log has it (its line feeds become CR LF there).
std::string FirstLine(Msg m) {
  std::string t = Texte(m, 1);
  return t.substr(0, t.find('\n'));
}

// A port that does not open had nothing sent to it: the log says nothing was undone.
TEST(Cli, PortThatDoesNotOpenUndoesNothing) {
  ProgramFolder folder;
  TempDir work;
  LoaderProcess loader(folder, work.path(), "--port /dev/null --demo-firmware");
  loader.Type("upgrade\n\n\n\n");
  EXPECT_EQ(loader.Wait(), 1) << loader.Output();
  const std::string log = ReadFile(work / "Velmar.log");
  EXPECT_NE(log.find(FirstLine(Msg::AucunCOM)), std::string::npos) << log;
  for (const char* never : {"rm /etc/.no_mdbfsd", "rm /etc/.prod", "prod\r\n"})
    EXPECT_EQ(log.find(never), std::string::npos) << never << " in\n" << log;
  EXPECT_EQ(ReadReport(work / "Velmar-report.json")["result"], "no instrument");
}

// The log of a failed run survives the next start, as the previous one beside the new.
TEST(Cli, PreviousLogsStayBesideTheLatest) {
  ProgramFolder folder;
  TempDir work;
  {
    LoaderProcess failed(folder, work.path(), "--port /dev/null --demo-firmware");
    failed.Type("upgrade\n\n\n\n");
    EXPECT_EQ(failed.Wait(), 1) << failed.Output();
  }
  const std::string first = ReadFile(work / "Velmar.log");
  ASSERT_NE(first.find(FirstLine(Msg::AucunCOM)), std::string::npos) << first;
  for (int run = 2; run <= 7; ++run) {
    LoaderProcess next(folder, work.path(), "--simulate inst");
    next.Type("exit\n");
    EXPECT_EQ(next.Wait(), 0) << next.Output();
    if (run == 2) {
      EXPECT_EQ(ReadFile(work / "Velmar.log.1"), first);
      EXPECT_EQ(ReadFile(work / "Velmar.log").find(FirstLine(Msg::AucunCOM)), std::string::npos);
    }
  }
  // Five kept: the failed run's log has gone past the last of them.
  EXPECT_TRUE(fs::exists(work / "Velmar.log.5"));
  EXPECT_FALSE(fs::exists(work / "Velmar.log.6"));
  EXPECT_EQ(ReadFile(work / "Velmar.log.5").find(FirstLine(Msg::AucunCOM)), std::string::npos);
}

TEST(Cli, ReportGoesWhereAsked) {
  ProgramFolder folder;
  TempDir work;
  LoaderProcess loader(folder, work.path(), "--simulate inst --report records/r.json");
  fs::create_directory(work / "records");
  loader.Type("cleanup\n\n\n\n");
  EXPECT_EQ(loader.Wait(), 0) << loader.Output();
  EXPECT_EQ(ReadReport(work / "records/r.json")["result"], "completed");
  EXPECT_FALSE(fs::exists(work / "Velmar-report.json"));
}

// The virtual instrument the loader starts gets the loader's environment without the
// central ledger's password; the loader itself has it.
TEST(Cli, TheSimulatorDoesNotInheritTheLedgerPassword) {
  ProgramFolder folder;
  TempDir work;
  setenv("VELMAR_LEDGER_PASSWORD", "pw-not-for-the-sim", 1);
  LoaderProcess loader(folder, work.path(), "--simulate inst");
  unsetenv("VELMAR_LEDGER_PASSWORD");
  const auto [sims, loaders] = SimulateRunProcesses(folder, work);
  ASSERT_EQ(sims.size(), 1u);
  ASSERT_FALSE(loaders.empty());
  bool loaderHasIt = false;
  for (pid_t p : loaders)
    loaderHasIt |= ProcFile("/proc/" + std::to_string(p) + "/environ").find("pw-not-for-the-sim") != std::string::npos;
  EXPECT_TRUE(loaderHasIt);  // else the check below proves nothing
  const std::string simEnvironment = ProcFile("/proc/" + std::to_string(sims[0]) + "/environ");
  EXPECT_FALSE(simEnvironment.empty());
  EXPECT_EQ(simEnvironment.find("VELMAR_LEDGER_PASSWORD"), std::string::npos);
  loader.Type("exit\n");
  loader.Wait();
}

// A loader killed mid-run takes its virtual instrument with it.
TEST(Cli, KilledLoaderLeavesNoSimulatorBehind) {
  ProgramFolder folder;
  TempDir work;
  LoaderProcess loader(folder, work.path(), "--simulate inst");
  const auto [sims, loaders] = SimulateRunProcesses(folder, work);
  ASSERT_EQ(sims.size(), 1u);
  ASSERT_FALSE(loaders.empty());
  for (pid_t p : loaders)
    if (ProcFile("/proc/" + std::to_string(p) + "/comm").rfind("velmar-loader", 0) == 0) kill(p, SIGKILL);
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = !Runs(sims[0]);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone) << "velmar-sim " << sims[0] << " outlived its loader";
  if (!gone) kill(sims[0], SIGKILL);
  loader.Wait();
  // It ended as on a stop: its state saved.
  EXPECT_TRUE(fs::exists(work / "inst/instrument.txt"));
}

// A loader killed mid-update (a PC that lost power) leaves a history that still reads: the
// run is there with its instrument, as interrupted, and a line cut short after it is skipped.
TEST(Cli, HistoryOfAKilledRunStillReads) {
  ProgramFolder folder;
  TempDir work;
  LoaderProcess loader(folder, work.path(), "--simulate inst");
  loader.Type("upgrade\n" + kEnters);
  const std::string ledger = work / "Velmar-history.jsonl";
  bool identified = false;
  for (int i = 0; i < LimitSeconds(60) * 20 && !identified; ++i) {
    identified = ReadFile(ledger).find("\"event\":\"instrument\"") != std::string::npos;
    if (!identified) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(identified) << loader.Output();
  for (pid_t p : ProcessesWith({folder.dir / "velmar-loader", "--simulate"}))
    if (ProcFile("/proc/" + std::to_string(p) + "/comm").rfind("velmar-loader", 0) == 0) kill(p, SIGKILL);
  loader.Wait();
  std::vector<LedgerRun> runs = ParseLedger(ReadFile(ledger));
  ASSERT_EQ(runs.size(), 1u) << ReadFile(ledger);
  ASSERT_TRUE(runs[0].serial);
  const std::string serial = std::to_string(*runs[0].serial);
  WriteFile(ledger, ReadFile(ledger) + "{\"event\":\"end\",\"run_id\":\"" + runs[0].id.substr(0, 5));

  auto history = [&](const std::string& args, std::string* out, std::string* err) {
    int status = ProgramFolder::Shell("cd '" + work.path() + "' && '" + folder.dir.path() + "/velmar-loader' " + args +
                                      " >h.txt 2>e.txt");
    *out = ReadFile(work / "h.txt");
    *err = ReadFile(work / "e.txt");
    return status;
  };
  std::string out, err;
  EXPECT_EQ(history("--history", &out, &err), 0) << err;
  EXPECT_NE(out.find(serial), std::string::npos) << out;
  EXPECT_NE(out.find("interrupted"), std::string::npos) << out;
  EXPECT_NE(err.find("1 unreadable line(s)"), std::string::npos) << err;
  EXPECT_EQ(history("--history " + serial + " --csv", &out, &err), 0) << err;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
  EXPECT_NE(out.find("," + serial + ","), std::string::npos) << out;
  EXPECT_NE(out.find(",interrupted,"), std::string::npos) << out;
  EXPECT_EQ(history("--history 1", &out, &err), 0) << err;
  EXPECT_EQ(out.find(serial), std::string::npos) << out;
  EXPECT_EQ(history("--csv", &out, &err), 3);
  EXPECT_EQ(history("--history 12ab", &out, &err), 3);
}

// Eight lanes write one ledger at once, after a crash left its last line cut short: every
// line after that one is whole and reads, none is empty.
TEST(Cli, EightLanesAppendWholeLinesToOneLedger) {
  ProgramFolder folder;
  folder.Steps("0", "0", "1", "0");
  TempDir work;
  const std::string ledger = work / "Velmar-history.jsonl";
  const std::string cut = R"({"event":"end","run_id":"cut","se)";
  WriteFile(ledger, cut);
  LoaderProcess station(folder, work.path(), "--station --simulate inst --lanes 8");
  ASSERT_TRUE(WaitForFile(work / "inst/8/control"));
  station.Type("upgrade all\n" + std::string(400, '\n'));
  EXPECT_EQ(station.Wait(), 0) << station.Output();
  std::istringstream in(ReadFile(ledger));
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, cut);
  std::set<std::string> ended;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    ASSERT_FALSE(line.empty()) << "an empty line after " << lines << " lines\n" << ReadFile(ledger);
    const Json j = Json::parse(line, nullptr, false);
    ASSERT_TRUE(j.is_object()) << "line " << lines << " does not read: " << line;
    if (j.value("event", "") == "end") ended.insert(j.value("run_id", ""));
  }
  EXPECT_EQ(ended.size(), 8u) << ReadFile(ledger);
}

// A ledger of `runs` runs (a start and an end line each) and the peak memory, in KiB, of
// `--history` over it (table, or CSV), by /usr/bin/time.
long HistoryPeak(const ProgramFolder& folder, const TempDir& work, int runs, const std::string& args, size_t* rows) {
  {
    std::ofstream out(work / "Velmar-history.jsonl", std::ios::binary | std::ios::trunc);
    for (int i = 0; i < runs; ++i) {
      const std::string id = "run-" + std::to_string(i), serial = std::to_string(1000 + i % 90000);
      out << R"({"event":"start","run_id":")" << id << R"(","run":"update","started":"2027-01-01T10:00:00Z","pc":"bench-1","serial_number":null})"
          << "\n"
          << R"({"event":"end","run_id":")" << id << R"(","run":"update","started":"2027-01-01T10:00:00Z","ended":"2027-01-01T10:31:05Z","serial_number":)"
          << serial
          << R"(,"hardware_version":"7","firmware_before":{"arm":"v1","m16c":"v2"},"firmware_after":{"arm":"v3","m16c":"v4"},"images":[{"target":"/dev/hd/hdc","file":"appli.bin","sha256":"ab12","completed":true}],"result":"completed","outcome":"OpFin","failure_reason":null})"
          << "\n";
    }
  }
  // Under AddressSanitizer freed memory waits in a quarantine of its own (256 MiB): off here,
  // the peak is the program's.
  EXPECT_EQ(ProgramFolder::Shell("cd '" + work.path() + "' && ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0\" " +
                                 "/usr/bin/time -v -o time.txt '" + folder.dir.path() + "/velmar-loader' " + args +
                                 " > h.txt 2> e.txt"),
            0)
      << ReadFile(work / "e.txt");
  std::ifstream h(work / "h.txt", std::ios::binary);
  *rows = 0;
  for (std::string l; std::getline(h, l);) ++*rows;
  const std::string times = ReadFile(work / "time.txt");
  const size_t at = times.find("Maximum resident set size (kbytes): ");
  return at == std::string::npos ? -1 : std::atol(times.c_str() + at + 36);
}

// --history streams: its peak memory at 30,000 runs is that at 3,000 (kept whole, the runs
// took some 3.5 KiB each); every run is printed. (scripts/history-peak.sh measures 300,000.)
TEST(Cli, HistoryMemoryIsBoundedWhateverItsSize) {
  ProgramFolder folder(false);
  TempDir work;
  for (const char* args : {"--history", "--history --csv"}) {
    size_t smallRows = 0, largeRows = 0;
    const long small = HistoryPeak(folder, work, 3000, args, &smallRows);
    const long large = HistoryPeak(folder, work, 30000, args, &largeRows);
    std::cout << args << ": peak RSS " << small << " KiB at 3,000 runs, " << large << " KiB at 30,000 runs\n";
    ASSERT_GT(small, 0);
    EXPECT_EQ(smallRows, 3001u);  // the header and each run
    EXPECT_EQ(largeRows, 30001u);
    EXPECT_LT(large - small, 16 * 1024) << args;
  }
}

// The flash a chip holds after programming `mot` (the erased bytes 0xFF, the default ID code).
std::vector<uint8_t> FlashOf(const std::string& mot, ChipKind isR8C) {
  std::vector<uint8_t> image;
  int checksum = 0;
  EXPECT_EQ(ReadHexFile(image, checksum, mot, isR8C), HexResult::Read) << mot;
  ChipImage chip = ImageOf(isR8C);
  std::vector<uint8_t> flash(image.begin(), image.begin() + chip.size);
  for (uint32_t off : {0x21u, 0x1Du, 0x15u, 0x11u, 0x0Du, 0x09u, 0x05u}) flash[chip.size - off] = 0xFF;
  return flash;
}

// Three instruments on one station, the second one's transfer broken by NAKs: the other two
// complete with their own variants, the second takes the failure exit, each popup names
// its lane, and the history holds the three runs.
TEST(Cli, StationUpdatesThreeInstrumentsAndOneFailureStaysInItsLane) {
  ProgramFolder folder;
  folder.Steps("1", "0", "1", "0");
  TempDir work;
  LoaderProcess station(folder, work.path(), "--station --simulate inst --lanes 3");
  ASSERT_TRUE(WaitForFile(work / "inst/2/control"));
  VirtualInstrument second;
  second.Attach(work / "inst/2");
  ASSERT_TRUE(second.Control("fault nak-block=3:11"));
  station.Type("upgrade all\n" + std::string(150, '\n'));
  EXPECT_EQ(station.Wait(), 1) << station.Output();
  const std::string out = station.Output();

  const char* variant[] = {"", "VAA", "VAI", "VAA"};  // lanes 1 and 3 hardware 7, lane 2 hardware 6
  for (int lane = 1; lane <= 3; ++lane) {
    const int serial = (lane % 2 ? 24100 : 4100) + lane;
    const std::string n = std::to_string(lane), sn = std::to_string(serial);
    Json r = ReadReport(work / ("Velmar-report-" + n + ".json"));
    EXPECT_EQ(r["instrument"]["serial_number"], serial);
    EXPECT_EQ(r["port"], work / ("inst/" + n + "/ttyVELMAR0"));
    EXPECT_TRUE(fs::exists(work / ("Velmar-" + n + ".log"))) << lane;
    EXPECT_NE(out.find("+--- lane " + n + " · SN " + sn + " · "), std::string::npos) << "lane " << lane << "\n" << out;
    EXPECT_NE(out.find("[" + n + "] "), std::string::npos);
    // The M16C comes first: the broken lane's chip got its own variant too, while the
    // others staged theirs at the same time.
    const std::string inst = work / ("inst/" + n + "/");
    std::string chip = ReadFile(inst + "m16c.bin");
    EXPECT_EQ(std::vector<uint8_t>(chip.begin(), chip.end()),
              FlashOf(folder.dir / (std::string("version/zantor_mxt_stdln_") + variant[lane] + ".mot"), ChipKind::M16C))
        << lane;
    if (lane == 2) {
      EXPECT_EQ(r["result"], "failed");
      EXPECT_EQ(r["outcome"], "OpStop");
      // Its failure names the lane's own remedy while the other lanes run on, never the
      // single program's "close the application".
      const std::string remedy = std::string(Texte(Msg::StationRerunCommand, 1)) + " upgrade 2";
      EXPECT_NE(out.find("[2] " + remedy + "\n"), std::string::npos) << out;
      EXPECT_NE(ReadFile(work / "Velmar-2.log").find(remedy), std::string::npos);
      EXPECT_EQ(out.find("Close the application"), std::string::npos) << out;
      continue;
    }
    EXPECT_EQ(r["result"], "completed") << out;
    EXPECT_EQ(ReadFile(inst + "hdd.img"),
              Padded(ReadFile(folder.dir / (std::string("version/hddimg_k7294_DeEnEsFrIt_") + variant[lane] + ".bin"))));
  }
  std::vector<LedgerRun> runs = ParseLedger(ReadFile(work / "Velmar-history.jsonl"));
  ASSERT_EQ(runs.size(), 3u);
  std::map<int, std::string> results;
  for (const LedgerRun& r : runs) results[r.serial.value_or(0)] = r.result;
  EXPECT_EQ(results, (std::map<int, std::string>{{24101, "completed"}, {4102, "failed"}, {24103, "completed"}}));
}

// Two instruments on one bench from one program folder: the second loader must stage
// nothing over the first's files; it says who holds the folder and touches nothing.
TEST(Cli, SecondLoaderOnOneProgramFolderRefusesAndTouchesNothing) {
  ProgramFolder folder;
  TempDir work;
  LoaderProcess first(folder, work.path(), "--simulate inst");
  // Once it takes commands, its start-up (log, staged firmware) is over.
  ASSERT_TRUE(Ready(first)) << first.Output();
  std::string pid = ReadFile(folder.dir / "Velmar-loader.lock");
  pid = pid.substr(0, pid.find('\n'));
  const std::string log = ReadFile(work / "Velmar.log");
  const std::string ini = ReadFile(folder.dir / "Velmar-loader.ini");
  auto versionFolder = [&] {
    std::map<std::string, fs::file_time_type> files;
    for (const auto& e : fs::directory_iterator(folder.dir / "version")) files[e.path().string()] = e.last_write_time();
    return files;
  };
  const auto staged = versionFolder();

  int second = ProgramFolder::Shell("cd '" + work.path() + "' && " + TimedCommand(60) + "'" +
                                    folder.dir.path() + "/velmar-loader' --text --simulate other < /dev/null > out2.txt 2>&1");
  EXPECT_EQ(second, 1);
  std::string said = ReadFile(work / "out2.txt");
  EXPECT_NE(said.find("Another Velmar-loader already runs from this folder"), std::string::npos) << said;
  EXPECT_NE(said.find("process " + pid), std::string::npos) << said;
  EXPECT_NE(said.find(folder.dir.path()), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(work / "other"));  // no simulator started
  EXPECT_EQ(ReadFile(work / "Velmar.log"), log);
  EXPECT_FALSE(fs::exists(work / "Velmar-report.json"));
  EXPECT_EQ(ReadFile(folder.dir / "Velmar-loader.ini"), ini);
  EXPECT_EQ(versionFolder(), staged);

  first.Type("exit\n");
  EXPECT_EQ(first.Wait(), 0) << first.Output();
  // The folder is free again once the first has ended.
  EXPECT_EQ(ProgramFolder::Shell("cd '" + work.path() + "' && '" + folder.dir.path() +
                                 "/velmar-loader' --text --simulate inst < /dev/null > out3.txt 2>&1"),
            0)
      << ReadFile(work / "out3.txt");
}

// The folder a loader was started from holds its log, report and ledger: a second loader
// started there, from another program folder, says who holds it and touches nothing.
TEST(Cli, SecondLoaderInOneWorkFolderRefusesAndTouchesNothing) {
  ProgramFolder a, b;
  TempDir work;
  LoaderProcess first(a, work.path(), "--simulate inst");
  ASSERT_TRUE(Ready(first)) << first.Output();
  std::string pid = ReadFile(work / "Velmar-loader.lock");
  pid = pid.substr(0, pid.find('\n'));
  const std::string log = ReadFile(work / "Velmar.log");
  int second = ProgramFolder::Shell("cd '" + work.path() + "' && " + TimedCommand(60) + "'" + b.dir.path() +
                                    "/velmar-loader' --text --simulate other < /dev/null > out2.txt 2>&1");
  EXPECT_EQ(second, 1);
  std::string said = ReadFile(work / "out2.txt");
  // Told about the work folder: another program folder would not help.
  EXPECT_NE(said.find(Texte(Msg::DossierTravailOccupe, 1)), std::string::npos) << said;
  EXPECT_EQ(said.find("program folder per instrument"), std::string::npos) << said;
  EXPECT_NE(said.find("process " + pid), std::string::npos) << said;
  EXPECT_NE(said.find(work.path()), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(work / "other"));
  EXPECT_FALSE(fs::exists(work / "Velmar.log.1"));  // the first one's live log stays where it is
  EXPECT_EQ(ReadFile(work / "Velmar.log"), log);
  EXPECT_FALSE(fs::exists(work / "Velmar-report.json"));
  // The second's own program folder was not kept held either.
  EXPECT_EQ(ReadFile(b.dir / "Velmar-loader.lock").find(pid), std::string::npos);
  first.Type("exit\n");
  EXPECT_EQ(first.Wait(), 0) << first.Output();
}

// A folder's lock that cannot be taken keeps no other loader out (another user's loader in a
// folder both may write): the start is refused, naming the lock file and the system's reason,
// and nothing is written, not even through a link planted as the lock.
struct LockNotTakenCase {
  const char* name;
  friend void PrintTo(const LockNotTakenCase& c, std::ostream* os) { *os << c.name; }
  bool programFolder;  // the program folder's lock, else the work folder's
  const char* front;   // the command line's front end
  std::function<void(const std::string& lock, const std::string& victim)> plant;
  const char* reason;  // the system's words
  bool needsNonRoot;   // root opens any file whatever its mode
};

class LockNotTaken : public ::testing::TestWithParam<LockNotTakenCase> {};

TEST_P(LockNotTaken, RefusesTheStartAndSaysWhy) {
  const LockNotTakenCase& c = GetParam();
  if (c.needsNonRoot && geteuid() == 0) GTEST_SKIP() << "root opens a file of any mode";
  ProgramFolder folder;
  TempDir work, elsewhere;
  const std::string lock = (c.programFolder ? folder.dir : work) / "Velmar-loader.lock";
  const std::string victim = elsewhere / "victim";
  WriteFile(victim, "someone else's file\n");
  c.plant(lock, victim);
  const std::string ini = ReadFile(folder.dir / "Velmar-loader.ini");
  int status = ProgramFolder::Shell("cd '" + work.path() + "' && " + TimedCommand(60) + "'" + folder.dir.path() +
                                    "/velmar-loader' " + c.front + " --simulate other < /dev/null > out.txt 2>&1");
  std::string said = ReadFile(work / "out.txt");
  EXPECT_EQ(status, 1) << said;
  EXPECT_NE(said.find(std::string(c.front) == "--text" ? Texte(Msg::VerrouImpossible, 1) : "cannot be taken"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find(lock + ": " + c.reason), std::string::npos) << said;
  EXPECT_EQ(ReadFile(victim), "someone else's file\n");
  EXPECT_FALSE(fs::exists(work / "other"));  // no simulator started
  EXPECT_FALSE(fs::exists(work / "Velmar.log"));
  EXPECT_FALSE(fs::exists(work / "Velmar-report.json"));
  EXPECT_EQ(ReadFile(folder.dir / "Velmar-loader.ini"), ini);
}

void PlantLink(const std::string& lock, const std::string& victim) { fs::create_symlink(victim, lock); }
void PlantFolder(const std::string& lock, const std::string&) { fs::create_directory(lock); }
void PlantUnreadable(const std::string& lock, const std::string&) {
  WriteFile(lock, "");
  fs::permissions(lock, fs::perms::none);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, LockNotTaken,
    ::testing::Values(
        LockNotTakenCase{"WorkFolderLink", false, "--text", PlantLink, "Too many levels of symbolic links", false},
        LockNotTakenCase{"WorkFolderFolder", false, "--text", PlantFolder, "Is a directory", false},
        LockNotTakenCase{"WorkFolderNoRights", false, "--text", PlantUnreadable, "Permission denied", true},
        LockNotTakenCase{"ProgramFolderLink", true, "--text", PlantLink, "Too many levels of symbolic links", false},
        LockNotTakenCase{"StationWorkFolderLink", false, "--text --station --lanes 1", PlantLink,
                         "Too many levels of symbolic links", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A signal during a run ends nothing: the run goes on to its end as the technician drives it,
// every signal is answered with where the run is, and the program ends after the run with
// the run's exit status. Outside a run a signal ends the program as Exit does.
TEST(Cli, SignalsDuringARunWaitForItsEnd) {
  ProgramFolder folder;
  folder.Steps("0", "0", "1", "0");
  TempDir work;
  LoaderProcess loader(folder, work.path(), "--simulate inst");
  loader.Type("upgrade\n" + kEnters);
  // Into the M16C's programming: the chip is being written.
  ASSERT_TRUE(Programming(work / "Velmar.log")) << loader.Output();
  std::string pid = ReadFile(folder.dir / "Velmar-loader.lock");
  const long p = std::stol(pid);
  for (int signo : {SIGINT, SIGHUP, SIGTERM, SIGTSTP, SIGPIPE}) {
    ASSERT_EQ(kill(p, signo), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(loader.Ended());
  EXPECT_EQ(loader.Wait(), 0) << loader.Output();
  const std::string out = loader.Output(), log = ReadFile(work / "Velmar.log");
  for (const char* name : {"SIGINT", "SIGHUP", "SIGTERM", "SIGTSTP"}) {
    EXPECT_NE(out.find(std::string(name) + ": " + Texte(Msg::EndsAfterRun, 1) + " m16c"), std::string::npos)
        << name << "\n" << out;
    EXPECT_NE(log.find(std::string(name) + ")"), std::string::npos) << name;
  }
  Json r = ReadReport(work / "Velmar-report.json");
  EXPECT_EQ(r["result"], "completed");
  EXPECT_EQ(r["images"][0]["completed"], true);
}

// In a station a signal ends the idle lanes at once and the running ones once their run has
// ended: no lane's instrument is left half-programmed.
TEST(Cli, StationSignalLetsTheRunningLaneFinish) {
  ProgramFolder folder;
  folder.Steps("0", "0", "1", "0");
  TempDir work;
  LoaderProcess station(folder, work.path(), "--station --simulate inst --lanes 2");
  ASSERT_TRUE(WaitForFile(work / "inst/2/control"));
  station.Type("upgrade 1\n" + std::string(60, '\n'));
  ASSERT_TRUE(Programming(work / "Velmar-1.log")) << station.Output();
  ASSERT_EQ(kill(std::stol(ReadFile(folder.dir / "Velmar-loader.lock")), SIGTERM), 0);
  EXPECT_EQ(station.Wait(), 0) << station.Output();
  const std::string out = station.Output();
  EXPECT_NE(out.find(std::string("SIGTERM: ") + Texte(Msg::EndsAfterRun, 1) + " m16c"), std::string::npos) << out;
  EXPECT_EQ(ReadReport(work / "Velmar-report-1.json")["result"], "completed");
  EXPECT_FALSE(fs::exists(work / "Velmar-report-2.json"));  // lane 2 ran nothing and ended
  EXPECT_NE(out.find("[1] done\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[2] not run\n"), std::string::npos) << out;
}

// A signal while a lane's instruction popup waits, its run not begun, ends the station at
// once: the run is not made, as the single program's outside a run.
TEST(Cli, StationSignalBeforeALanesRunBeganEndsItWithoutTheRun) {
  ProgramFolder folder;
  TempDir work;
  LoaderProcess station(folder, work.path(), "--station --simulate inst --lanes 1");
  ASSERT_TRUE(WaitForFile(work / "inst/1/control"));
  station.Type("upgrade 1\n");
  ASSERT_TRUE(WaitForText([&] { return station.Output(); }, "+--- lane 1", 30)) << station.Output();
  ASSERT_EQ(kill(std::stol(ReadFile(folder.dir / "Velmar-loader.lock")), SIGTERM), 0);
  // By itself, its input still open: the end of input would close the popup instead.
  EXPECT_TRUE(Eventually([&] { return station.Ended(); }, LimitSeconds(30))) << station.Output();
  EXPECT_EQ(station.Wait(), 0) << station.Output();
  EXPECT_NE(station.Output().find("[1] not run\n"), std::string::npos) << station.Output();
  EXPECT_FALSE(fs::exists(work / "Velmar-report-1.json"));
}

TEST(Cli, SignalOutsideARunEndsTheProgramAsExitDoes) {
  for (int signo : {SIGTERM, SIGHUP, SIGINT}) {
    ProgramFolder folder;
    TempDir work;
    LoaderProcess loader(folder, work.path(), "--simulate inst");
    ASSERT_TRUE(Ready(loader)) << loader.Output();
    ASSERT_TRUE(fs::exists(folder.dir / "version/zantor_mxt_stdln.mot"));  // staged at start
    const auto iniBefore = fs::last_write_time(folder.dir / "Velmar-loader.ini");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(kill(std::stol(ReadFile(folder.dir / "Velmar-loader.lock")), signo), 0);
    EXPECT_EQ(loader.Wait(), 0) << signo << loader.Output();
    // As Exit: the staged copies gone, the ini written back.
    EXPECT_FALSE(fs::exists(folder.dir / "version/zantor_mxt_stdln.mot")) << signo;
    EXPECT_NE(fs::last_write_time(folder.dir / "Velmar-loader.ini"), iniBefore) << signo;
  }
}

// One program folder per instrument: two updates at once, each on its own instrument.
TEST(Cli, TwoProgramFoldersUpdateTwoInstrumentsAtOnce) {
  ProgramFolder a, b;
  a.Steps("0", "0", "1", "0");
  b.Steps("0", "0", "1", "0");
  TempDir workA, workB;
  LoaderProcess first(a, workA.path(), "--simulate inst");
  LoaderProcess second(b, workB.path(), "--simulate inst");
  first.Type("upgrade\n" + kEnters);
  second.Type("upgrade\n" + kEnters);
  EXPECT_EQ(first.Wait(), 0) << first.Output();
  EXPECT_EQ(second.Wait(), 0) << second.Output();
  Json ra = ReadReport(workA / "Velmar-report.json"), rb = ReadReport(workB / "Velmar-report.json");
  EXPECT_LT(ra.value("started", ""), rb.value("ended", "")) << "the two updates ran one after the other";
  EXPECT_LT(rb.value("started", ""), ra.value("ended", "")) << "the two updates ran one after the other";
  for (const TempDir* work : {&workA, &workB}) {
    Json r = ReadReport(*work / "Velmar-report.json");
    EXPECT_EQ(r["result"], "completed");
    EXPECT_EQ(r["port"], *work / "inst/ttyVELMAR0");
    ASSERT_FALSE(r["images"].empty());
    EXPECT_EQ(r["images"][0]["target"], "M16C");
    EXPECT_EQ(r["images"][0]["completed"], true);
    EXPECT_NE(ReadFile(*work / "inst/instrument.txt").find("marker.prod 0"), std::string::npos);
  }
}

// A bench updates one instrument after another in one socket: once the first run is over,
// another instrument (older hardware, another serial number) takes its place, and
// "upgrade 1" makes a new run for it, with its own variant and its own ledger run.
TEST(Cli, StationLaneServesOneInstrumentAfterAnother) {
  ExportTiming();
  ProgramFolder folder;
  folder.Steps("0", "1", "0", "0");
  TempDir work;
  const std::string socket = work / "socket";
  VirtualInstrument sim;
  std::string error;
  ASSERT_TRUE(sim.Start(BuildDir() + "/velmar-sim", socket, {"--real-durations", "--serial", "24101", "--hardware", "7"}, &error))
      << error;
  LoaderProcess station(folder, work.path(), "--station --demo-firmware --port " + sim.node());
  const std::string report = work / "Velmar-report-1.json";
  // A run is over once its report is final, every popup has its answer (DriveStation asks
  // only then) and the lane says it is done, in the station's list of lanes.
  auto over = [&](int serial) {
    if (!fs::exists(report)) return false;
    Json r = Json::parse(ReadFile(report), nullptr, false);
    if (!r.is_object() || r.value("result", "running") == "running" || r["instrument"]["serial_number"] != serial) return false;
    const size_t before = station.Output().size();
    station.Type("lanes\n");
    return WaitForText([&] { return station.Output().substr(before); }, "(done)", 2);
  };
  ASSERT_TRUE(WaitForText([&] { return station.Output(); }, "station commands", 30)) << station.Output();
  // Typed twice: the second finds the lane's run under way and says so.
  station.Type("upgrade 1\nupgrade 1\n");
  ASSERT_TRUE(DriveStation(station, sim, [&] { return over(24101); }, 240)) << station.Output();
  EXPECT_NE(station.Output().find(std::string("[1] ") + Texte(Msg::UpdateRunning, 1) + "\n"), std::string::npos);

  // The cable goes to another instrument: a fresh one, behind the same port.
  sim.Stop();
  fs::remove_all(socket);
  ASSERT_TRUE(sim.Start(BuildDir() + "/velmar-sim", socket, {"--real-durations", "--serial", "4102", "--hardware", "6"}, &error))
      << error;
  station.Type("upgrade 1\n");
  ASSERT_TRUE(DriveStation(station, sim, [&] { return over(4102); }, 240)) << station.Output();
  EXPECT_EQ(station.Wait(), 0) << station.Output();
  const std::string out = station.Output();
  EXPECT_NE(out.find("[1] done; a new run for the instrument in its socket"), std::string::npos) << out;

  ExpectEachInstrumentGotItsVariant(folder.dir.path(), work / "Velmar-history.jsonl", work / "Velmar-1.log");
  EXPECT_EQ(ReadReport(report)["instrument"]["serial_number"], 4102);  // the lane's latest run
}

// A lane that cannot have a staging folder of its own would stage into the program folder's,
// where lanes overwrite each other's copies: it does not start, says why, sends nothing,
// tries again at its next command, and the station's status says it failed.
TEST(Cli, StationLaneWithoutItsOwnStagingFolderDoesNotStart) {
  ExportTiming();
  ProgramFolder folder;
  TempDir work;
  VirtualInstrument sim;
  std::string error;
  ASSERT_TRUE(sim.Start(BuildDir() + "/velmar-sim", work / "sim", {}, &error)) << error;
  const std::string notAFolder = work / "tmp-is-a-file";
  WriteFile(notAFolder, "x");
  LoaderProcess station(folder, work.path(), "--station --demo-firmware --port " + sim.node(),
                        "env TMPDIR='" + notAFolder + "' ");
  const std::string refusal = "[1] cannot start: its staging folder cannot be made";
  ASSERT_TRUE(WaitForText([&] { return station.Output(); }, refusal, 30)) << station.Output();
  station.Type("upgrade 1\n");
  auto refusals = [&] {
    const std::string out = station.Output();
    size_t n = 0;
    for (size_t at = out.find(refusal); at != std::string::npos; at = out.find(refusal, at + 1)) ++n;
    return n;
  };
  for (int i = 0; i < LimitSeconds(30) * 10 && refusals() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(refusals(), 2u) << station.Output();
  station.Type("lanes\n");
  ASSERT_TRUE(WaitForText([&] { return station.Output(); }, "(not started: its staging folder", 30)) << station.Output();
  EXPECT_EQ(station.Wait(), 1) << station.Output();
  EXPECT_NE(station.Output().find("[1] not started\n"), std::string::npos) << station.Output();
  // Nothing was staged where other lanes would read it, nothing reached the instrument.
  for (const char* staged : {instrument::kStagedStorage, instrument::kStagedApplication, instrument::kStagedM16C})
    EXPECT_FALSE(fs::exists(folder.dir / ("version/" + std::string(staged)))) << staged;
  sim.Control("save");
  EXPECT_EQ(ReadFile(work / "sim/commands.log"), "");
}

// The terminal station speaks the ini's language, as its lanes do (English for a number no
// selector has); its commands are typed as they are in every language.
struct StationLanguageCase {
  const char* name;
  friend void PrintTo(const StationLanguageCase& c, std::ostream* os) { *os << c.name; }
  const char* iniLanguage;
  const char* commands, *refused, *overview, *notRun;  // UTF-8, as the terminal shows them
};

class StationLanguage : public ::testing::TestWithParam<StationLanguageCase> {};

TEST_P(StationLanguage, TheStationSpeaksTheIniLanguage) {
  const StationLanguageCase& c = GetParam();
  ExportTiming();
  ProgramFolder folder;
  std::string ini = ReadFile(folder.dir / "Velmar-loader.ini");
  size_t line = 0;
  for (int i = 0; i < 7; ++i) line = ini.find("\r\n", line) + 2;
  ini.replace(line, ini.find("\r\n", line) - line, c.iniLanguage);
  WriteFile(folder.dir / "Velmar-loader.ini", ini);
  TempDir work;
  VirtualInstrument sim;
  std::string error;
  ASSERT_TRUE(sim.Start(BuildDir() + "/velmar-sim", work / "sim", {}, &error)) << error;
  LoaderProcess station(folder, work.path(), "--station --demo-firmware --port " + sim.node());
  ASSERT_TRUE(WaitForText([&] { return station.Output(); }, c.commands, 30)) << station.Output();
  station.Type("frob\n");
  EXPECT_TRUE(WaitForText([&] { return station.Output(); }, c.refused, 30)) << station.Output();
  EXPECT_EQ(station.Wait(), 0) << station.Output();
  const std::string out = station.Output();
  EXPECT_NE(out.find(c.overview), std::string::npos) << out;
  EXPECT_NE(out.find(c.notRun), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, StationLanguage,
    ::testing::Values(StationLanguageCase{"German", "2", "Stationsbefehle: upgrade all", "unbekannter Stationsbefehl 'frob'",
                                          "Velmar-Station: 1 Platz/Pl\xC3\xA4tze\n  Platz 1 \xC2\xB7 ",
                                          "[1] nicht ausgef\xC3\xBChrt\n"},
                      StationLanguageCase{"BeyondTheSelectors", "7", "station commands: upgrade all",
                                          "unknown station command 'frob'", "Velmar station: 1 lane(s)\n  lane 1 \xC2\xB7 ",
                                          "[1] not run\n"},
                      StationLanguageCase{"Negative", "-1", "station commands: upgrade all", "unknown station command 'frob'",
                                          "Velmar station: 1 lane(s)\n  lane 1 \xC2\xB7 ", "[1] not run\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// What a program reads from --json: every line of standard output one JSON object (stderr
// keeps its own words), each ask answered by its id.
std::vector<Json> JsonLines(const std::string& out, std::string* notJson) {
  std::vector<Json> lines;
  size_t at = 0;
  for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string line = out.substr(at, nl - at);
    if (line.rfind("velmar-loader: ", 0) == 0) continue;  // stderr, in the same file here
    Json j = Json::parse(line, nullptr, false);
    if (j.is_object()) lines.push_back(j);
    else *notJson += line + "\n";
  }
  return lines;
}

// An update runs on past its end only to say its last popup: nothing then says it is running.
void ExpectNoUpdateRunning(const std::vector<Json>& lines) {
  const std::string running = Cp1252ToUtf8(Texte(Msg::MajEnCours, 1));
  for (const Json& j : lines)
    if (j.value("event", "") == "status") {
      EXPECT_EQ(j["text"].get<std::string>().find(running), std::string::npos) << j.dump();
    }
}

std::vector<Json> JsonSoFar(const LoaderProcess& p) {
  std::string ignored;  // a line being written
  return JsonLines(p.Output(), &ignored);
}

// Answers each ask as it appears with the line `answer` gives it, until one `stop` holds for
// appears, left unanswered: that ask, or null when none came in time.
Json AnswerAsksUntil(LoaderProcess& p, const std::function<std::string(const Json&)>& answer,
                     const std::function<bool(const Json&)>& stop, int seconds = 120) {
  std::set<long> answered;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(LimitSeconds(seconds));
  while (std::chrono::steady_clock::now() < limit) {
    for (const Json& j : JsonSoFar(p)) {
      if (!j.contains("ask") || answered.count(j["ask"].get<long>())) continue;
      if (stop(j)) return j;
      p.Type(answer(j));
      answered.insert(j["ask"].get<long>());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return Json();
}

std::string ByDefault(const Json& ask) { return "{\"id\": " + std::to_string(ask["ask"].get<long>()) + ", \"answer\": \"default\"}\n"; }

// The error events among `lines`.
std::vector<Json> Errors(const std::vector<Json>& lines) {
  std::vector<Json> errors;
  for (const Json& j : lines)
    if (j.value("event", "") == "error") errors.push_back(j);
  return errors;
}

// A whole update driven by a small program that reads the events and answers every question
// by its id, as a factory script would. Once, a bare Enter answers a question and the script
// then answers it by its id as well: that late answer is refused and answers nothing, the
// next question waits for its own.
TEST(Cli, JsonFrontEndDrivesAWholeUpdateByIds) {
  ExportTiming();
  ProgramFolder folder;
  folder.Steps("0", "1", "0", "0");
  TempDir work;
  LoaderProcess loader(folder, work.path(), "--json --simulate sim");
  loader.Type("upgrade\n");
  std::set<long> answered;
  std::string late;  // the answer sent after a bare Enter had answered its question
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(LimitSeconds(240));
  std::string notJson;
  auto outcome = [&](const std::vector<Json>& lines) {
    for (const Json& j : lines)
      if (j.value("event", "") == "outcome") return true;
    return false;
  };
  while (std::chrono::steady_clock::now() < limit) {
    std::string ignored;
    const std::vector<Json> lines = JsonLines(loader.Output(), &ignored);  // judged whole below
    if (outcome(lines)) break;  // the end of input then ends the program, as a script's would
    // A question waits for its answer: none is shown before the one before it had ours.
    std::vector<long> unanswered;
    for (const Json& j : lines)
      if (j.contains("ask") && !answered.count(j["ask"].get<long>())) unanswered.push_back(j["ask"].get<long>());
    ASSERT_LE(unanswered.size(), 1u) << "asks answered by no answer of ours:\n" << loader.Output();
    for (long id : unanswered) {
      const std::string byId = "{\"id\": " + std::to_string(id) + ", \"answer\": \"default\"}\n";
      if (late.empty() && id > 1) {
        late = byId;
        loader.Type("\n" + byId);  // one write: the id comes right after the Enter
      } else {
        loader.Type(byId);
      }
      answered.insert(id);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(loader.Wait(), 0) << loader.Output();
  const std::vector<Json> lines = JsonLines(loader.Output(), &notJson);
  EXPECT_EQ(notJson, "");
  std::set<std::string> events, lights;
  std::vector<Json> phases;
  Json last;
  for (const Json& j : lines) {
    if (j.contains("ask")) {
      EXPECT_TRUE(j["answers"].is_array() && !j["answers"].empty()) << j.dump();
      if (j["kind"] == "restart") {
        EXPECT_TRUE(j["keys"] == 3 || j["keys"] == 4) << j.dump();
      }
      continue;
    }
    events.insert(j["event"].get<std::string>());
    if (j["event"] == "phase") phases.push_back(j);
    if (j["event"] == "light" && j["on"] == true) lights.insert(j["name"].get<std::string>());
    if (j["event"] == "identity" && j["serial_number"].is_number()) last = j;
  }
  // A progress event says the bar moved: never the same one twice in a row (the clock
  // ticks on while the last popup waits).
  Json lastProgress;
  for (const Json& j : lines) {
    if (j.value("event", "") != "progress") continue;
    EXPECT_NE(j, lastProgress) << j.dump();
    lastProgress = j;
  }
  for (const char* e : {"status", "phase", "identity", "progress", "light", "port", "outcome"}) EXPECT_TRUE(events.count(e)) << e;
  EXPECT_TRUE(lights.count("appli write") && lights.count("measure write"));
  EXPECT_EQ(last.value("serial_number", 0), 12345) << last.dump();  // the virtual instrument's
  const std::vector<Json> errors = Errors(lines);
  ASSERT_EQ(errors.size(), 1u) << loader.Output();
  EXPECT_EQ(errors[0]["line"].get<std::string>() + "\n", late);
  ExpectNoUpdateRunning(lines);
  const Json& end = *std::find_if(lines.rbegin(), lines.rend(), [](const Json& j) { return j.value("event", "") == "outcome"; });
  EXPECT_EQ(end["result"], "completed");
  EXPECT_EQ(end["exit_status"], 0);
  // Every phase the run's record names, in its order, each once, each of this run.
  std::vector<std::string> recorded, said;
  const Json report = Json::parse(ReadFile(work / "Velmar-report.json"));
  for (const Json& p : report["phases"]) recorded.push_back(p["name"]);
  for (const Json& p : phases) {
    said.push_back(p["phase"]);
    EXPECT_EQ(p["run_id"], end["run_id"]) << p.dump();
    EXPECT_EQ(p["run"], "update") << p.dump();
  }
  EXPECT_EQ(said, recorded);
  for (const char* phase : {"preparation", "firmware check", "m16c", "application", "check", "completion"})
    EXPECT_NE(std::find(recorded.begin(), recorded.end(), phase), recorded.end()) << phase;
  const std::vector<LedgerRun> runs = ParseLedger(ReadFile(work / "Velmar-history.jsonl"));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(end["run_id"], runs[0].id);
}

// The bootloader question has no default button. What stands for the default is refused
// with an error that says so and names its answers; the question waits on under its id (it is
// not asked again), and an answer by that id then answers it.
struct NoDefaultCase {
  const char* name;
  friend void PrintTo(const NoDefaultCase& c, std::ostream* os) { *os << c.name; }
  const char* ahead;  // typed right after the message before the question is answered, ahead of it
  const char* line;   // typed once the question is asked; "%" stands for its id
};

class JsonQuestionWithoutDefault : public ::testing::TestWithParam<NoDefaultCase> {};

TEST_P(JsonQuestionWithoutDefault, IsRefusedAndWaitsOnUnderItsId) {
  const NoDefaultCase& c = GetParam();
  ExportTiming();
  ProgramFolder folder;
  folder.Steps("2", "4", "6", "8");
  TempDir work;
  LoaderProcess loader(folder, work.path(), "--json --simulate sim");
  loader.Type("upgrade\n");
  auto answer = [&](const Json& ask) { return ByDefault(ask) + (ask["kind"] == "message" ? c.ahead : ""); };
  const Json question = AnswerAsksUntil(loader, answer, [](const Json& j) { return j["kind"] == "question"; });
  ASSERT_TRUE(question.is_object()) << loader.Output();
  const long id = question["ask"].get<long>();
  std::string line = c.line;
  if (const size_t at = line.find('%'); at != std::string::npos) line.replace(at, 1, std::to_string(id));
  if (*c.ahead == 0) loader.Type(line + "\n");
  ASSERT_TRUE(WaitForText([&] { return loader.Output(); }, "\"event\":\"error\"", 30)) << loader.Output();
  // Time enough for a question asked again to show; none may.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<Json> lines = JsonSoFar(loader);
  std::vector<Json> errors = Errors(lines);
  ASSERT_EQ(errors.size(), 1u) << loader.Output();
  EXPECT_EQ(errors[0]["line"], *c.ahead ? "" : line);
  const std::string why = errors[0]["error"];
  EXPECT_NE(why.find("has no default"), std::string::npos) << why;
  for (const Json& a : question["answers"])
    EXPECT_NE(why.find(std::to_string(a["answer"].get<int>()) + " (" + a["label"].get<std::string>() + ")"), std::string::npos)
        << why;
  long lastAsk = 0;
  for (const Json& j : lines)
    if (j.contains("ask")) lastAsk = j["ask"].get<long>();
  EXPECT_EQ(lastAsk, id) << loader.Output();

  loader.Type("{\"id\": " + std::to_string(id) + ", \"answer\": 2}\n");  // No: the update does not go on
  ASSERT_TRUE(WaitForText([&] { return loader.Output(); }, "\"event\":\"outcome\"", 60)) << loader.Output();
  EXPECT_EQ(loader.Wait(), 2) << loader.Output();
  lines = JsonSoFar(loader);
  EXPECT_EQ(Errors(lines).size(), 1u) << loader.Output();
  const Json& end = *std::find_if(lines.rbegin(), lines.rend(), [](const Json& j) { return j.value("event", "") == "outcome"; });
  EXPECT_EQ(end["result"], "cancelled");
  EXPECT_EQ(end["outcome"], "AvertUtilBoot");
  ExpectNoUpdateRunning(lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, JsonQuestionWithoutDefault,
    ::testing::Values(NoDefaultCase{"DefaultByName", "", "{\"id\": %, \"answer\": \"default\"}"},
                      NoDefaultCase{"Null", "", "{\"id\": %, \"answer\": null}"},
                      NoDefaultCase{"BareEnter", "", ""},
                      // Read before the question is shown; it takes it as it comes.
                      NoDefaultCase{"BareEnterTypedAhead", "\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct LongLineCase {
  const char* name;
  friend void PrintTo(const LongLineCase& c, std::ostream* os) { *os << c.name; }
  size_t length;  // of the line typed, without its line feed
  bool read;      // taken as a line (a command here) rather than dropped
};

class JsonLongLine : public ::testing::TestWithParam<LongLineCase> {};

// A line of stdin is read up to 64 KiB: a longer one is dropped as it comes, said in an error
// event with its length and never echoed; the next line is read as usual.
TEST_P(JsonLongLine, BoundedAndNeverEchoed) {
  const LongLineCase& c = GetParam();
  ProgramFolder folder;
  TempDir work;
  WriteFile(work / "in.txt", std::string(c.length, 'x') + "\nnonsense\n");
  const std::string cmd = "cd '" + work.path() + "' && " + TimedCommand(120) + "/usr/bin/time -v -o time.txt '" +
                          folder.dir.path() + "/velmar-loader' --text --json < in.txt > out.txt 2> err.txt";
  ProgramFolder::Shell(cmd);
  const std::string out = ReadFile(work / "out.txt"), times = ReadFile(work / "time.txt");
  std::vector<Json> errors;
  bool nextRead = false;
  std::istringstream lines(out);
  for (std::string l; std::getline(lines, l);) {
    Json j = Json::parse(l, nullptr, false);
    if (j.value("event", "") == "error") errors.push_back(j);
    if (l.find("unknown command 'nonsense'") != std::string::npos) nextRead = true;
  }
  EXPECT_TRUE(nextRead) << out.substr(0, 2000);
  if (c.read) {
    EXPECT_TRUE(errors.empty()) << errors[0];
  } else {
    ASSERT_EQ(errors.size(), 1u) << out.substr(0, 2000);
    EXPECT_EQ(errors[0]["line_length"], c.length);
    EXPECT_NE(errors[0]["error"].get<std::string>().find("64 KiB"), std::string::npos);
    EXPECT_LT(out.size(), 16u * 1024) << "the line is echoed";
  }
  // The peak, for the record: what a line costs is its 64 KiB at most, whatever its length.
  const size_t at = times.find("Maximum resident set size");
  std::cout << c.name << ": " << (at == std::string::npos ? "no peak measured" : times.substr(at, times.find('\n', at) - at))
            << "\n";
}

INSTANTIATE_TEST_SUITE_P(Cli, JsonLongLine,
                         ::testing::Values(LongLineCase{"AtTheBound", 64 * 1024, true},
                                           LongLineCase{"OneByteOver", 64 * 1024 + 1, false},
                                           LongLineCase{"ThirtyTwoMiB", 32u << 20, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The station for programs holds the same rule: an answer by the id of a question a bare
// Enter has answered is refused, and a question without a default is not asked again for
// "default" but refused, waiting on under its id for an answer that is one of its buttons.
TEST(Cli, JsonStationAnswersReachOnlyTheirQuestion) {
  ExportTiming();
  ProgramFolder folder;
  folder.Steps("2", "4", "6", "8");
  TempDir work;
  LoaderProcess station(folder, work.path(), "--station --json --simulate inst --lanes 1");
  station.Type("{\"command\": \"upgrade all\"}\n");
  std::string late;
  auto answer = [&](const Json& ask) {
    if (!late.empty()) return ByDefault(ask);
    late = ByDefault(ask);
    return "\n" + late;  // one write: the bare Enter answers the question, the id comes late
  };
  const Json question = AnswerAsksUntil(station, answer, [](const Json& j) { return j["kind"] == "question"; });
  ASSERT_TRUE(question.is_object()) << station.Output();
  const long id = question["ask"].get<long>();
  station.Type(ByDefault(question));
  ASSERT_TRUE(WaitForText([&] { return station.Output(); }, "has no default", 30)) << station.Output();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a question asked again would show
  std::vector<Json> lines = JsonSoFar(station);
  const std::vector<Json> errors = Errors(lines);
  ASSERT_EQ(errors.size(), 2u) << station.Output();
  EXPECT_EQ(errors[0]["line"].get<std::string>() + "\n", late);
  EXPECT_EQ(errors[1]["line"].get<std::string>() + "\n", ByDefault(question));
  std::map<long, int> shown;
  for (const Json& j : lines)
    if (j.contains("ask")) ++shown[j["ask"].get<long>()];
  EXPECT_EQ(shown.rbegin()->first, id);
  for (const auto& [ask, times] : shown) EXPECT_EQ(times, 1) << "ask " << ask << "\n" << station.Output();

  station.Type("{\"id\": " + std::to_string(id) + ", \"answer\": 2}\n");
  ASSERT_TRUE(WaitForText([&] { return station.Output(); }, "\"event\":\"outcome\"", 60)) << station.Output();
  station.Close();
  EXPECT_EQ(station.Wait(), 2) << station.Output();
  lines = JsonSoFar(station);
  EXPECT_EQ(Errors(lines).size(), 2u) << station.Output();
  const Json& end = *std::find_if(lines.rbegin(), lines.rend(), [](const Json& j) { return j.value("event", "") == "outcome"; });
  EXPECT_EQ(end["result"], "cancelled");
}

// The station for programs: two lanes at once, every line JSON and naming its lane, each
// question answered by an id that names it among both lanes'.
TEST(Cli, JsonStationDrivesTwoLanesByIds) {
  ExportTiming();
  ProgramFolder folder;
  folder.Steps("0", "1", "0", "0");
  TempDir work;
  LoaderProcess station(folder, work.path(), "--station --json --simulate inst --lanes 2");
  station.Type("{\"command\": \"upgrade all\"}\n{\"id\": 9999, \"answer\": 1}\n");
  std::set<long> answered;
  std::map<int, Json> outcomes;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(LimitSeconds(240));
  std::string notJson;
  while (std::chrono::steady_clock::now() < limit && outcomes.size() < 2) {
    for (const Json& j : JsonLines(station.Output(), &notJson)) {
      if (j.value("event", "") == "outcome") outcomes[j.value("lane", 0)] = j;
      if (!j.contains("ask") || answered.count(j["ask"].get<long>())) continue;
      station.Type("{\"id\": " + std::to_string(j["ask"].get<long>()) + ", \"answer\": \"default\"}\n");
      answered.insert(j["ask"].get<long>());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  station.Close();  // the end of input ends the station once its lanes are over
  EXPECT_EQ(station.Wait(), 0) << station.Output();
  notJson.clear();
  const std::vector<Json> lines = JsonLines(station.Output(), &notJson);
  EXPECT_EQ(notJson, "");
  std::map<int, std::set<long>> asksOf;
  std::map<int, std::string> said;  // the station's last word of each lane
  int refused = 0;
  for (const Json& j : lines) {
    if (j.contains("ask")) asksOf[j.value("lane", 0)].insert(j["ask"].get<long>());
    if (j.value("event", "") == "error") ++refused;
    if (j.value("event", "") == "station" && j.contains("lane")) said[j["lane"].get<int>()] = j["text"];
    // What a run of a lane tells names the lane; only the station's own lines may not.
    if (j.value("event", "") != "station" && j.value("event", "") != "error") {
      EXPECT_TRUE(j.contains("lane")) << j.dump();
    }
  }
  ASSERT_EQ(asksOf.size(), 2u) << station.Output();
  for (long id : asksOf[1]) EXPECT_FALSE(asksOf[2].count(id)) << "id " << id << " asked by both lanes";
  EXPECT_EQ(refused, 1);  // the id no question had
  const std::vector<LedgerRun> runs = ParseLedger(ReadFile(work / "Velmar-history.jsonl"));
  ASSERT_EQ(runs.size(), 2u);
  for (int lane : {1, 2}) {
    ASSERT_TRUE(outcomes.count(lane)) << lane << "\n" << station.Output();
    EXPECT_EQ(outcomes[lane]["result"], "completed") << outcomes[lane].dump();
    EXPECT_TRUE(outcomes[lane]["run_id"] == runs[0].id || outcomes[lane]["run_id"] == runs[1].id) << outcomes[lane].dump();
    EXPECT_EQ(said[lane], Cp1252ToUtf8(Texte(Msg::LaneDone, 1))) << lane;
  }
  EXPECT_NE(outcomes[1]["run_id"], outcomes[2]["run_id"]);
}

}  // namespace
}  // namespace velmar::test
