// The Windows build, run under Wine, updating the virtual instrument through a COM port
// that Wine maps to the simulator's pseudo-terminal: the serial backend, the files and the
// console of the Windows program on a whole run, judged on the instrument's state.
#include <gtest/gtest.h>

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <tuple>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "records/ledger.h"
#include "platform/simulator.h"
#include "support/central_server.h"
#include "support/fixtures.h"
#include "support/program_folder.h"
#include "support/report_checks.h"
#include "support/technician.h"
#include "support/timing_env.h"
#include "catalogue/catalogue.h"
#include "catalogue/controls.h"

namespace velmar::test {
namespace {

struct WineCase {
  const char* name;
  friend void PrintTo(const WineCase& c, std::ostream* os) { *os << c.name; }
  int com;  // each case its own port, so cases may run side by side in one Wine prefix
  std::vector<std::string> simArgs;
  const char* command;
  int status;
  const char* result;
  const char* outcome;
};

// The instrument after a run: left restartable; after an update, the VAA images of serial
// 12345 (hardware 7) whole on their partitions; after the failure exit, its report.
void ExpectInstrument(const std::string& command, int status, const std::string& simDir, const std::string& programDir,
                      const Json& r) {
  std::string state = ReadFile(simDir + "/instrument.txt");
  EXPECT_NE(state.find("marker.prod 0"), std::string::npos) << state;  // left restartable
  const std::string version = programDir + "/version/";
  if (status == 0 && command == "upgrade") {
    // Serial 12345 is hardware 7: the VAA images, each on its partition whole.
    EXPECT_EQ(ReadFile(simDir + "/hdd.img").substr(0, fs::file_size(version + "hddimg_k7294_DeEnEsFrIt_VAA.bin")),
              ReadFile(version + "hddimg_k7294_DeEnEsFrIt_VAA.bin"));
    EXPECT_EQ(ReadFile(simDir + "/hdc.img").substr(0, fs::file_size(version + "k7294_at91m55800_flash_VAA.bin")),
              ReadFile(version + "k7294_at91m55800_flash_VAA.bin"));
    ASSERT_FALSE(r["images"].empty());
    for (const Json& image : r["images"]) EXPECT_EQ(image["completed"], true) << image;
    // The Windows program writes the paths of its own folder with backslashes.
    EXPECT_NE(r["images"][0]["path"].get<std::string>().find("\\version\\"), std::string::npos) << r["images"][0];
  }
  if (status == 1) {
    EXPECT_NE(ReadFile(simDir + "/commands.log").find("rm /etc/.prod\nshutdown -r\n"), std::string::npos);
    EXPECT_EQ(r["failure"]["command"], "xmodem -r -k /xm") << r["failure"];
    EXPECT_NE(r["failure"]["reason"].get<std::string>().find("refused ten times (NAK)"), std::string::npos)
        << r["failure"];
  }
}

// Whether a popup shows message `m` (its first line, in English).
// The run's record is final: written at the start as "running", then at the end.
bool RunEnded(const std::string& reportPath) {
  if (!fs::exists(reportPath)) return false;
  Json r = Json::parse(ReadFile(reportPath), nullptr, /*allow_exceptions=*/false);
  return r.is_object() && r.value("result", "running") != "running";
}


// scripts/screenshots-windows.sh names a folder: the display is photographed there.
void Screenshot(const std::string& name) {
  const char* dir = std::getenv("VELMAR_SCREENSHOTS");
  if (!dir) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // let the window finish drawing
  EXPECT_EQ(ProgramFolder::Shell("import -window root -trim +repage '" + std::string(dir) + "/" + name + ".png'"), 0)
      << name;
}

// The technician in the Windows program's window: a driver program under Wine that clicks
// its controls and presses Enter in its popups, a command a line.
class WindowDriver {
 public:
  explicit WindowDriver(const std::string& exe) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      execlp("wine", "wine", exe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~WindowDriver() {
    if (to_ >= 0) close(to_);  // end of its input ends it
    for (int i = 0; i < 100 && pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (from_ >= 0) close(from_);
  }
  // One line of its output; empty when none came within `seconds`.
  std::string ReadLine(int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || from_ < 0) return "";
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  std::string Ask(const std::string& command, int seconds = 30) {
    std::string line = command + "\n";
    if (to_ < 0 || write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    return ReadLine(seconds);
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
};

class WineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* build = std::getenv("VELMAR_WINDOWS_BUILD");
    const char* prefix = std::getenv("WINEPREFIX");
    ASSERT_TRUE(build && prefix) << "run by scripts/test.sh --windows, which sets VELMAR_WINDOWS_BUILD and WINEPREFIX";
    build_ = build;
    prefix_ = prefix;
    // The program as the zip delivers it, unpacked by scripts/build-windows.sh.
    if (fs::exists(build_ + "/unpacked"))
      for (const auto& entry : fs::directory_iterator(build_ + "/unpacked")) zipped_ = entry.path().string();
    ASSERT_TRUE(fs::exists(zipped_ + "/velmar-loader.exe")) << "no unpacked zip in " << build_;
    ExportTiming();  // the simulator's pace, as the loader's
  }
  std::string build_, prefix_, zipped_;
};

// The technician's part in the terminal: at a restart popup, the keys it names on the
// instrument, and Next once it is back; Enter at every other popup.
void Drive(LoaderProcess& loader, VirtualInstrument& sim, const std::string& reportPath) {
  size_t answered = 0;
  std::string last;
  auto quietSince = std::chrono::steady_clock::now();
  const auto until = quietSince + std::chrono::minutes(4);
  while (!loader.Ended() && std::chrono::steady_clock::now() < until) {
    std::string out = loader.Output();
    if (out != last) quietSince = std::chrono::steady_clock::now();
    last = out;
    size_t count = 0;
    for (size_t at = out.find("+--- "); at != std::string::npos; at = out.find("+--- ", at + 1)) ++count;
    // A popup waits once its prompt is out; the progress lines the timer prints while it
    // waits may already follow it.
    const size_t lastPopup = out.rfind("+--- ");
    const bool asking = count > answered && out.find("> ", lastPopup) != std::string::npos;
    if (asking) {
      PressWhatThePopupAsks(out.substr(out.rfind("+--- ")), sim);
      loader.Type("\n");
      answered = count;
    }
    // A run that ended without the closing popup leaves the main panel waiting for a
    // command: its report is written and it has gone quiet. End of input closes it.
    if (RunEnded(reportPath) && !asking &&
        std::chrono::steady_clock::now() - quietSince > std::chrono::milliseconds(1500))
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

class ThroughWine : public WineFixture, public ::testing::WithParamInterface<WineCase> {};

TEST_P(ThroughWine, UpdatesTheVirtualInstrumentThroughACom) {
  const WineCase& c = GetParam();
  ProgramFolder folder(true, zipped_, "velmar-loader.exe");
  TempDir work;
  const std::string simDir = work / "inst";
  VirtualInstrument sim;
  std::vector<std::string> args = {"--real-durations"};
  args.insert(args.end(), c.simArgs.begin(), c.simArgs.end());
  std::string error;
  ASSERT_TRUE(sim.Start(BuildDir() + "/velmar-sim", simDir, args, &error)) << error;
  const std::string com = "COM" + std::to_string(c.com);
  const fs::path mapped = fs::path(prefix_) / "dosdevices" / ("com" + std::to_string(c.com));
  fs::remove(mapped);
  fs::create_symlink(sim.node(), mapped);

  LoaderProcess loader(folder, work.path(), "--demo-firmware --port " + com, "wine");
  loader.Type(std::string(c.command) + "\n");
  Drive(loader, sim, work / "Velmar-report.json");
  EXPECT_EQ(loader.Wait(), c.status) << loader.Output();
  fs::remove(mapped);

  Json r = ReadReport(work / "Velmar-report.json");
  EXPECT_EQ(r["result"], c.result) << loader.Output();
  EXPECT_EQ(r["outcome"], c.outcome);
  EXPECT_EQ(r["port"], com);
  ExpectInstrument(c.command, c.status, simDir, folder.dir.path(), r);
  const std::string log = ReadFile(work / "Velmar.log");
  EXPECT_NE(log.find("LOG SEQUENCE FLASH Velmar"), std::string::npos);
  // Wine has no power requests (PowerCreateRequest: not implemented), so the program takes
  // the execution state of a thread kept for the run; a real Windows takes the request.
  EXPECT_NE(log.find("the PC is kept awake until this run ends (Windows execution state)"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Wine, ThroughWine,
    ::testing::Values(WineCase{"TypicalUpdate", 7, {}, "upgrade", 0, "completed", "OpFin"},
                      WineCase{"CleanUp", 8, {}, "cleanup", 0, "completed", "RepairFin"},
                      WineCase{"ElevenNaksEndInTheFailureExit", 9, {"--fault", "nak-block=2:11"}, "upgrade", 1,
                               "failed", "OpStop"}),
    [](const auto& info) { return std::string(info.param.name); });

// The Windows form of the program folder's hold: a second loader from the folder ends at
// once and names the first.
TEST_F(WineFixture, SecondLoaderOnOneProgramFolderRefuses) {
  ProgramFolder folder(true, zipped_, "velmar-loader.exe");
  TempDir work;
  LoaderProcess first(folder, work.path(), "--port COM20", "wine");
  bool ready = false;
  for (int i = 0; i < 1200 && !ready; ++i) {
    ready = first.Output().find("commands:") != std::string::npos;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(ready) << first.Output();
  int second = ProgramFolder::Shell("cd '" + work.path() + "' && " + TimedCommand(60) + "wine '" + folder.dir.path() +
                                    "/velmar-loader.exe' --text --port COM21 < /dev/null > out2.txt 2>&1");
  EXPECT_EQ(second, 1);
  std::string said = ReadFile(work / "out2.txt");
  EXPECT_NE(said.find("Another Velmar-loader already runs from this folder"), std::string::npos) << said;
  EXPECT_NE(said.find("process "), std::string::npos) << said;
  first.Type("exit\n");
  EXPECT_EQ(first.Wait(), 0) << first.Output();
}

// A lock that cannot be taken (here a folder in its place) is no hold: the start is refused,
// naming the lock file and Windows' reason, and nothing is written.
TEST_F(WineFixture, LockThatCannotBeTakenRefusesTheStart) {
  ProgramFolder folder(true, zipped_, "velmar-loader.exe");
  TempDir work;
  fs::create_directory(work / "Velmar-loader.lock");
  int status = ProgramFolder::Shell("cd '" + work.path() + "' && " + TimedCommand(60) + "wine '" + folder.dir.path() +
                                    "/velmar-loader.exe' --text --port COM21 < /dev/null > out.txt 2>&1");
  std::string said = ReadFile(work / "out.txt");
  EXPECT_EQ(status, 1) << said;
  EXPECT_NE(said.find(Texte(Msg::VerrouImpossible, 1)), std::string::npos) << said;
  EXPECT_NE(said.find("\\Velmar-loader.lock: "), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(work / "Velmar.log"));
}

// A file named xmllite.dll beside the program (Downloads, the Desktop) must never run
// inside it. Wine prefers its builtin DLLs, which would hide a planted one: native first
// makes the planted file win wherever the program lets the search look. The window reads
// its panels with XmlLite, then opens its log; the program is ended there.
TEST_F(WineFixture, ADllPlantedBesideTheProgramNeverRuns) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "the window needs a display: scripts/test.sh --windows starts one";
  ProgramFolder folder(false, zipped_, "velmar-loader.exe");
  fs::copy_file(build_ + "/tests/xmllite.dll", folder.dir / "xmllite.dll");
  ProgramFolder::Shell("cd '" + folder.dir.path() +
                       "' && { WINEDLLOVERRIDES='xmllite=n,b;mscoree,mshtml=' timeout 120 wine ./velmar-loader.exe"
                       " --port COM99 >out.txt 2>&1 & pid=$!;"
                       " for i in $(seq 600); do"
                       "   if [ -e Velmar.log ] || [ -e planted-dll-loaded.txt ] || ! kill -0 $pid 2>/dev/null; then break; fi;"
                       "   sleep 0.1;"
                       " done; kill $pid; wait $pid; }");
  EXPECT_FALSE(fs::exists(folder.dir / "planted-dll-loaded.txt")) << "the planted xmllite.dll ran inside the loader";
  EXPECT_TRUE(fs::exists(folder.dir / "Velmar.log")) << "the window did not read its panels: "
                                                       << ReadFile(folder.dir / "out.txt");
}

// The technician's way on Windows: the update started with the window's button, every
// restart popup answered there, the instrument updated, the exchange in the status box.
TEST_F(WineFixture, UpdatesTheVirtualInstrumentThroughTheWindow) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "the window needs a display: scripts/test.sh --windows starts one";
  ProgramFolder folder(true, zipped_, "velmar-loader.exe");
  TempDir work;
  const std::string simDir = work / "inst";
  VirtualInstrument sim;
  std::string error;
  ASSERT_TRUE(sim.Start(BuildDir() + "/velmar-sim", simDir, {"--real-durations"}, &error)) << error;
  const fs::path mapped = fs::path(prefix_) / "dosdevices" / "com12";
  fs::remove(mapped);
  fs::create_symlink(sim.node(), mapped);

  LoaderProcess loader(folder, work.path(), "--demo-firmware --port COM12", "wine", "");
  WindowDriver driver(build_ + "/tests/velmar-window-driver.exe");
  ASSERT_EQ(driver.ReadLine(120), "ready");
  std::string clicked;
  for (int i = 0; i < 240 && clicked != "ok" && !loader.Ended(); ++i) {
    clicked = driver.Ask("click " + std::to_string(MAIN_LANG_FR));
    if (clicked != "ok") std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_EQ(clicked, "ok") << "the window did not come up: " << loader.Output();
  // The language buttons, radio and short form, retitle the window; English for the run.
  auto titled = [&driver](const std::string& part) {
    std::string title;
    for (int i = 0; i < 50 && title.find(part) == std::string::npos; ++i) {
      title = driver.Ask("title");
      if (title.find(part) == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return title;
  };
  for (auto [control, part, shot] : {std::tuple{MAIN_LANG_FR, "Loader pour Velmar", "window-fr"},
                                     std::tuple{MAIN_LANG_DE_ALT, "Loader für Velmar", "window-de"},
                                     std::tuple{MAIN_LANG_EN, "Loader for Velmar", "window-en"}}) {
    ASSERT_EQ(driver.Ask("click " + std::to_string(control)), "ok");
    EXPECT_NE(titled(part).find(part), std::string::npos) << part;
    Screenshot(shot);
  }
  ASSERT_EQ(driver.Ask("click " + std::to_string(MAIN_UPGRADE)), "ok");

  const std::string reportPath = work / "Velmar-report.json";
  std::vector<std::string> popups;
  std::string status;  // the status box, as the last popup came
  bool restartShot = false;
  auto quietSince = std::chrono::steady_clock::now();
  const auto until = quietSince + std::chrono::minutes(4);
  while (!loader.Ended() && std::chrono::steady_clock::now() < until) {
    std::string answer = driver.Ask("popup");
    if (answer.rfind("popup ", 0) == 0) {
      popups.push_back(answer.substr(6));
      status = driver.Ask("text " + std::to_string(MAIN_STATUS));
      const bool restart = Says(popups.back(), Msg::BranchUSB) || Says(popups.back(), Msg::Instruc4) ||
                           Says(popups.back(), Msg::Instruc);
      if (restart && !restartShot) Screenshot("window-restart-popup");
      restartShot = restartShot || restart;
      if (Says(popups.back(), Msg::OpFin)) Screenshot("window-completion");
      PressWhatThePopupAsks(popups.back(), sim);
      ASSERT_EQ(driver.Ask("enter"), "ok") << popups.back();
      quietSince = std::chrono::steady_clock::now();
    } else if (RunEnded(reportPath) && std::chrono::steady_clock::now() - quietSince > std::chrono::seconds(2)) {
      break;  // the run is over and nothing more is asked
    }
  }
  ASSERT_TRUE(RunEnded(reportPath)) << "the run did not end; popups: " << popups.size();
  EXPECT_NE(status.find("zantor#"), std::string::npos) << status.substr(0, 400);
  // The completion ends the program; a window still open is closed with Exit.
  for (int i = 0; i < 150 && !loader.Ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!loader.Ended()) {
    EXPECT_EQ(driver.Ask("click " + std::to_string(MAIN_EXIT)), "ok");
  }
  EXPECT_EQ(loader.Wait(), 0) << loader.Output();
  fs::remove(mapped);

  Json r = ReadReport(reportPath);
  EXPECT_EQ(r["result"], "completed");
  EXPECT_EQ(r["outcome"], "OpFin");
  EXPECT_EQ(r["port"], "COM12");
  ExpectInstrument("upgrade", 0, simDir, folder.dir.path(), r);
  // The restarts were asked in the window, and the completion said there.
  EXPECT_GE(popups.size(), 3u);
  EXPECT_TRUE(Says(popups.back(), Msg::OpFin)) << popups.back();
}

// The station in the native window: three instruments on three COM ports, their popups
// one at a time, each titled with its lane, the keys pressed on the instrument it names.
TEST_F(WineFixture, StationUpdatesThreeInstrumentsThroughTheWindow) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "the window needs a display: scripts/test.sh --windows starts one";
  ProgramFolder folder(true, zipped_, "velmar-loader.exe");
  folder.Steps("1", "0", "1", "0");
  TempDir work;
  fs::create_directories(work / "inst");
  fs::permissions(work / "inst", fs::perms::owner_all);
  std::vector<std::unique_ptr<VirtualInstrument>> sims;
  std::vector<fs::path> mapped;
  std::string ports;
  for (int lane = 1; lane <= 3; ++lane) {
    auto sim = std::make_unique<VirtualInstrument>();
    std::string error;
    ASSERT_TRUE(sim->Start(BuildDir() + "/velmar-sim", work / ("inst/" + std::to_string(lane)),
                           {"--real-durations", "--serial", std::to_string(24100 + lane)}, &error))
        << error;
    const std::string com = "com" + std::to_string(30 + lane);
    mapped.push_back(fs::path(prefix_) / "dosdevices" / com);
    fs::remove(mapped.back());
    fs::create_symlink(sim->node(), mapped.back());
    ports += " --port COM" + std::to_string(30 + lane);
    sims.push_back(std::move(sim));
  }
  LoaderProcess loader(folder, work.path(), "--station --demo-firmware" + ports, "wine", "");
  WindowDriver driver(build_ + "/tests/velmar-window-driver.exe");
  ASSERT_EQ(driver.ReadLine(120), "ready");
  std::string clicked;
  for (int i = 0; i < 240 && clicked != "ok" && !loader.Ended(); ++i) {
    clicked = driver.Ask("click " + std::to_string(STATION_UPGRADE_ALL));
    if (clicked != "ok") std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_EQ(clicked, "ok") << "the station's window did not come up: " << loader.Output();

  auto ended = [&] {
    for (int lane = 1; lane <= 3; ++lane)
      if (!RunEnded(work / ("Velmar-report-" + std::to_string(lane) + ".json"))) return false;
    return true;
  };
  std::vector<std::string> titles;
  bool shot = false;
  auto quietSince = std::chrono::steady_clock::now();
  const auto until = quietSince + std::chrono::minutes(6);
  while (!loader.Ended() && std::chrono::steady_clock::now() < until) {
    std::string text = driver.Ask("popup");
    if (text.rfind("popup ", 0) == 0) {
      const std::string title = driver.Ask("ptitle");
      titles.push_back(title);
      // "ptitle lane N ..." names the instrument whose keys the popup asks for.
      const int lane = title.rfind("ptitle lane ", 0) == 0 ? std::atoi(title.c_str() + 12) : 0;
      ASSERT_TRUE(lane >= 1 && lane <= 3) << title;
      if (Says(text, Msg::Instruc) && titles.size() > 6 && !shot) Screenshot("window-station");
      shot = shot || (Says(text, Msg::Instruc) && titles.size() > 6);
      PressWhatThePopupAsks(text, *sims[static_cast<size_t>(lane - 1)]);
      ASSERT_EQ(driver.Ask("enter"), "ok") << title << ": " << text;
      quietSince = std::chrono::steady_clock::now();
    } else if (ended() && std::chrono::steady_clock::now() - quietSince > std::chrono::seconds(3)) {
      break;  // every run is over and nothing more is asked
    }
  }
  ASSERT_TRUE(ended()) << "the runs did not end; popups: " << titles.size();
  for (int i = 0; i < 100 && !loader.Ended(); ++i) {
    driver.Ask("click " + std::to_string(STATION_EXIT));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_EQ(loader.Wait(), 0) << loader.Output();
  for (const fs::path& m : mapped) fs::remove(m);

  for (int lane = 1; lane <= 3; ++lane) {
    const std::string n = std::to_string(lane), label = "ptitle lane " + n + " \xC2\xB7 SN " + std::to_string(24100 + lane) +
                                                      " \xC2\xB7 COM" + std::to_string(30 + lane);
    Json r = ReadReport(work / ("Velmar-report-" + n + ".json"));
    EXPECT_EQ(r["result"], "completed") << lane;
    EXPECT_EQ(r["port"], "COM" + std::to_string(30 + lane));
    EXPECT_EQ(ReadFile(work / ("inst/" + n + "/hdd.img")),
              Padded(ReadFile(folder.dir / "version/hddimg_k7294_DeEnEsFrIt_VAA.bin")))
        << lane;
    EXPECT_TRUE(std::find(titles.begin(), titles.end(), label) != titles.end()) << label << "\n" << ::testing::PrintToString(titles);
  }
  std::vector<LedgerRun> runs = ParseLedger(ReadFile(work / "Velmar-history.jsonl"));
  EXPECT_EQ(runs.size(), 3u);
}

// The Windows program reaches the service center's ledger through odbc32: Wine's bridges to
// the host's unixODBC and its PostgreSQL driver (a Linux driver: a real PC has its own).
// `--history` sends the folder's waiting lines, then reads every PC's back.
TEST_F(WineFixture, CentralLedgerThroughOdbc32) {
  OwnServer server;
  Database db(server.facts);
  ProgramFolder folder(false, zipped_, "velmar-loader.exe");
  TempDir work;
  WriteFile(work / "Velmar-history.jsonl",
            R"({"event":"start","run_id":"W1","seq":0,"run":"update","started":"2026-12-16T08:00:00Z","pc":"WERKBANK-Ü","serial_number":null})"
            "\n"
            R"({"event":"end","run_id":"W1","seq":1,"run":"update","started":"2026-12-16T08:00:00Z","ended":"2026-12-16T08:30:00Z","pc":"WERKBANK-Ü","serial_number":24101,"firmware_after":{"arm":"v9","m16c":null},"result":"completed"})"
            "\n");
  const int status = ProgramFolder::Shell("cd '" + work.path() + "' && " + TimedCommand(120) + "wine '" + folder.dir.path() +
                                          "/velmar-loader.exe' --history 24101 --ledger-db '" + db.Connection() +
                                          "' </dev/null >out.txt 2>err.txt");
  const std::string out = ReadFile(work / "out.txt");
  EXPECT_EQ(status, 0) << out << ReadFile(work / "err.txt");
  EXPECT_EQ(db.Keys(), LocalKeys(work / "Velmar-history.jsonl"));
  EXPECT_EQ(db.Query("SELECT pc FROM velmar_ledger WHERE event = 'end'")[0][0], "WERKBANK-Ü");
  EXPECT_NE(out.find("WERKBANK-Ü"), std::string::npos) << out;
  EXPECT_NE(out.find("v9"), std::string::npos) << out;
  EXPECT_EQ(ReadFile(work / "Velmar-history.jsonl.sent").find(db.Password()), std::string::npos);
}


// The installer as a PC meets it. msiexec installs the program for every user under Program
// Files, with its Start-menu entry, which names the user's release folder; the installed
// program updates the instrument through a COM port from a release folder apart from it
// (--release, as the entry gives it); msiexec /x then removes every file it installed and the
// entry, and the program wrote nothing under Program Files.
TEST_F(WineFixture, InstallerInstallsUpdatesThroughAComAndUninstallsCleanly) {
  std::string msi;
  for (const auto& entry : fs::directory_iterator(build_))
    if (entry.path().extension() == ".msi") msi = entry.path().string();
  ASSERT_FALSE(msi.empty()) << "no .msi in " << build_ << ": scripts/build-windows.sh builds it";
  const fs::path drive = fs::path(prefix_) / "drive_c";
  const fs::path installed = drive / "Program Files" / "Velmar-loader";
  // Windows puts a per-machine entry in the machine's Start menu; Wine's msiexec gives
  // ProgramMenuFolder this user's, ALLUSERS or not. Either one, and then none.
  const passwd* pw = getpwuid(getuid());  // Wine names the profile after the Linux user
  const char* user = pw ? pw->pw_name : nullptr;
  const std::vector<fs::path> entries = {drive / "ProgramData/Microsoft/Windows/Start Menu/Programs/Velmar-loader.lnk",
                                         drive / "users" / (user ? user : "root") /
                                             "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Velmar-loader.lnk"};
  auto entry = [&entries] {
    for (const fs::path& e : entries)
      if (fs::exists(e)) return e;
    return fs::path();
  };
  // No menu entries of the host's from Wine's menu builder.
  const std::string msiexec = "WINEDLLOVERRIDES='winemenubuilder.exe=d;mscoree,mshtml=' " + TimedCommand(240) +
                              "wine msiexec ";
  // What a run cut short left in the test's prefix.
  ProgramFolder::Shell(msiexec + "/x '" + msi + "' /qn >/dev/null 2>&1");
  fs::remove_all(installed);

  ASSERT_EQ(ProgramFolder::Shell(msiexec + "/i '" + msi + "' /qn"), 0);
  for (const char* f : {"velmar-loader.exe", "Velmar-loader-1.ui", "Velmar-loader-2.ui", "Velmar-loader-3.ui",
                        "Velmar-loader-4.ui", "Reading before install.pdf", "report.md", "INSTALL-windows.txt"})
    EXPECT_EQ(ReadFile(installed / f), ReadFile(fs::path(zipped_) / f)) << f;
  // The entry starts the installed program in the user's Documents (the .lnk holds the
  // target's path in ANSI, the working folder in UTF-16).
  const std::string link = entry().empty() ? std::string() : ReadFile(entry());
  EXPECT_NE(link.find("C:\\Program Files\\Velmar-loader\\velmar-loader.exe"), std::string::npos) << "no Start-menu entry";
  EXPECT_NE(link.find(std::string("D\0o\0c\0u\0m\0e\0n\0t\0s\0", 18)), std::string::npos);

  // The entry names the user's own release folder (the arguments in UTF-16 too).
  const std::string release16 = [] {
    std::string w;
    for (char c : std::string("--release \"")) w += c, w += '\0';
    return w;
  }();
  EXPECT_NE(link.find(release16), std::string::npos) << "the entry names no release folder";

  // The release's files, as a technician puts them in a folder of their own.
  auto listing = [&installed] {
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(installed)) names.push_back(e.path());
    return names;
  };
  const std::vector<fs::path> before = listing();
  TempDir work;
  const std::string releaseDir = work / "Velmar";
  fs::create_directories(releaseDir);
  ASSERT_EQ(ProgramFolder::Shell("cd '" + releaseDir + "' && '" + BuildDir() + "/velmar-sim' --make-demo . >/dev/null"), 0);
  std::string windowsRelease = "Z:" + releaseDir;
  std::replace(windowsRelease.begin(), windowsRelease.end(), '/', '\\');
  const std::string simDir = work / "inst";
  VirtualInstrument sim;
  std::string error;
  ASSERT_TRUE(sim.Start(BuildDir() + "/velmar-sim", simDir, {"--real-durations"}, &error)) << error;
  const fs::path mapped = fs::path(prefix_) / "dosdevices" / "com14";
  fs::remove(mapped);
  fs::create_symlink(sim.node(), mapped);
  {
    LoaderProcess loader((installed / "velmar-loader.exe").string(), work.path(),
                         "--demo-firmware --port COM14 --release '" + windowsRelease + "'", "wine");
    loader.Type("upgrade\n");
    Drive(loader, sim, work / "Velmar-report.json");
    EXPECT_EQ(loader.Wait(), 0) << loader.Output();
  }
  fs::remove(mapped);
  Json r = ReadReport(work / "Velmar-report.json");
  EXPECT_EQ(r["result"], "completed");
  EXPECT_EQ(r["port"], "COM14");
  ExpectInstrument("upgrade", 0, simDir, releaseDir, r);
  // The images were read from the release folder; what the program writes beside the ini,
  // the folder lock and the record of erasures, is there too.
  ASSERT_FALSE(r["images"].empty());
  EXPECT_NE(r["images"][0]["path"].get<std::string>().find("\\Velmar\\version\\"), std::string::npos) << r["images"][0];
  EXPECT_TRUE(fs::exists(fs::path(releaseDir) / "Velmar-loader.lock"));
  EXPECT_EQ(listing(), before) << "the run wrote into Program Files";

  EXPECT_EQ(ProgramFolder::Shell(msiexec + "/x '" + msi + "' /qn"), 0);
  EXPECT_FALSE(fs::exists(installed) && !listing().empty()) << "left behind in Program Files";
  fs::remove_all(installed);
  EXPECT_EQ(entry(), fs::path()) << "the Start-menu entry is left";
}

}  // namespace
}  // namespace velmar::test
