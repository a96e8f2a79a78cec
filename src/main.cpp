// velmar-loader: wires the platform backends to the loader and runs it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "records/history_page.h"
#include "records/ledger.h"
#include "app/loader.h"
#include "app/release.h"
#include "records/report.h"
#include "ui/face_teller.h"
#include "station/lane.h"
#include "station/station.h"
#include "station/station_window.h"
#include "front/terminal/panel_json.h"
#include "front/terminal/panel_terminal.h"
#include "front/window.h"
#include "platform/awake.h"
#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/fs_path.h"
#include "platform/odbc.h"
#include "platform/serial.h"
#include "platform/signals.h"
#include "platform/simulator.h"
#include "platform/system.h"

namespace {

const char kUsage[] =
    "usage: velmar-loader [--release DIR] [--text [--json]] [--port PATH [--demo-firmware] | --simulate [STATE-DIR]]\n"
    "                     [--report PATH]\n"
    "       velmar-loader --station [--release DIR] [--text [--json]] [--port PATH]... | --simulate [DIR] --lanes N]\n"
    "       velmar-loader --history [SERIAL | --tags] [--csv | --html FILE] [--local] [--release DIR]\n"
    "       velmar-loader --version\n"
    "  --text                terminal front end (no window)\n"
    "  --json                with --text: the front end for programs, every event and every\n"
    "                        question one JSON line, answered by {\"id\": N, \"answer\": ...};\n"
    "                        a station's lines name their lane (docs/json.md)\n"
    "  --release DIR         the folder of the release: Velmar-loader.ini, Velmar-loader.idcodes,\n"
    "                        version/, DriverUSB/, Velmar-loader.settings; else \"release = DIR\"\n"
    "                        in the settings of the program's folder, else the program's folder\n"
    "                        (installed in /usr/bin: ~/Velmar and its settings)\n"
    "  --port PORT           use this serial port as the instrument (/dev/ttyUSB0, COM7)\n"
    "  --simulate [DIR]      run against the virtual instrument velmar-sim; DIR keeps its state\n"
    "                        (default ./velmar-sim-state)\n"
    "  --demo-firmware       send the demonstration firmware of velmar-sim --make-demo through\n"
    "                        --port (tests and demonstrations; refused otherwise)\n"
    "  --report PATH         write the run report there (default: Velmar-report.json beside\n"
    "                        Velmar.log)\n"
    "  --pacing fixed|status pace the chips by the protocol's fixed waits (default) or by their\n"
    "                        status register (faster; not yet tried on real instruments); the\n"
    "                        window reads \"pacing = status\" from Velmar-loader.settings\n"
    "  --station             several instruments at once, a lane each: every Velmar adapter found,\n"
    "                        each --port given, or --lanes N virtual instruments (DIR/1 ... DIR/N);\n"
    "                        logs Velmar-N.log, reports Velmar-report-N.json (N the lane);\n"
    "                        in a window, or in the terminal with --text\n"
    "  --history [SERIAL]    print the runs recorded in the service center's ledger when one is\n"
    "                        configured (every PC's), else in Velmar-history.jsonl (in this\n"
    "                        folder); only SERIAL's when given; --csv prints them as CSV;\n"
    "                        --tags counts the instruments by the firmware they were left with;\n"
    "                        --local reads this folder's file even with a central ledger;\n"
    "                        --html FILE writes one page: the instruments, failures by step\n"
    "                        and by week, the instruments that need attention\n"
    "  --ledger-db CONN      send every run's ledger lines on to a database through ODBC: a DSN\n"
    "                        name or a connection string, without its password (that comes\n"
    "                        from the DSN, the driver's password file or VELMAR_LEDGER_PASSWORD);\n"
    "                        else VELMAR_LEDGER_DB, else \"ledger_db = ...\" in\n"
    "                        Velmar-loader.settings\n"
    "exit status of the terminal front end, for the last update or clean-up:\n"
    "  0 completed (or none run), 1 failed (failure, no instrument found, a firmware file\n"
    "  missing, another loader running from the release folder), 2 cancelled by the user,\n"
    "  3 bad command-line usage\n";

// Bad command-line usage: apart from every outcome of a run.
constexpr int kUsageStatus = 3;

// Who decides on a request to end the program: the loader while one runs.
std::mutex g_stopMu;
// Guarded by g_stopMu. It is set just before LoaderMain runs and cleared before the Loader is
// destroyed; null at any other time.
velmar::Loader* g_loader = nullptr;
// The station's counterpart, under the same mutex. It is asked when no loader is registered, and
// stays empty until the station hands over its handler through StationSetup::stopRequests.
std::function<void(const velmar::StopRequest&)> g_station;

// From here on, Ctrl+C, a closed terminal or a service manager's stop never cut a run short:
// the loader decides (Loader::OnStopRequest); before it exists or once it is gone they end
// the program at once, as the system's default would.
void WatchStops() {
  // The loader or station is called with g_stopMu held, so main's clearing of g_loader waits for a
  // call in progress and the Loader cannot go away under it. With neither registered, a deferrable
  // request ends the process with 143, the shell's convention for signal 15, and _Exit runs no
  // destructors. A request that is not deferrable then falls through and the handler just returns.
  velmar::WatchStopRequests([](const velmar::StopRequest& r) {
    std::lock_guard<std::mutex> g(g_stopMu);
    if (g_loader)
      g_loader->OnStopRequest(r);
    else if (g_station)
      g_station(r);
    else if (r.deferrable)
      std::_Exit(128 + 15);
  });
}

// The folders a loader holds while it runs: its release folder (the staged firmware) and the
// folder it was started from (its log, report and ledger), when that is another one. A
// second loader started from either would rotate the first one's live log or overwrite its
// report. False with the folder when one is held (`heldBy` names the holder) or its lock
// cannot be taken (`why` says why).
bool HoldFolders(const std::string& release, velmar::FolderLock& program, velmar::FolderLock& work,
                 std::string* heldBy, std::string* why, std::string* folder) {
  using namespace velmar;
  // A release folder that is not there holds nothing to protect: the start only says where
  // it looked, and writes nothing there.
  const bool releaseThere = std::filesystem::is_directory(FsPath(release));
  if (releaseThere && !program.Acquire(release, heldBy, why)) {
    *folder = release;
    return false;
  }
  std::error_code ec;
  if (std::filesystem::equivalent(FsPath(CurrentDir()), FsPath(release), ec)) return true;
  if (!work.Acquire(CurrentDir(), heldBy, why)) {
    *folder = CurrentDir();
    program.Release();
    return false;
  }
  return true;
}

// The central ledger chosen as a loader would choose it: the option, the environment, the
// settings file of the release.
velmar::CentralSetting CentralChosen(const std::string& release, const std::optional<std::string>& option) {
  using namespace velmar;
  const std::string path = JoinPath(release, kSettingsFile);
  std::string text;
  std::optional<std::string> fromFile;
  if (FileExists(path) && ReadFileBytes(path, &text))
    for (const auto& [key, value] : ParseSettings(text, nullptr))
      if (key == "ledger_db") fromFile = value;
  return ChooseCentral(option, std::getenv("VELMAR_LEDGER_DB"), fromFile, path);
}

// This folder's lines that wait for the service center's ledger, sent before it is read.
void SendWaiting(const std::string& connection) {
  using namespace velmar;
  const std::string local = JoinPath(CurrentDir(), kLedgerFile);
  if (!FileExists(local)) return;
  auto send = ForwarderFor(local, connection);
  if (!send->SendNow())
    std::cerr << "velmar-loader: " << send->Look().waitingRuns << " run(s) of " << local
              << " wait to be sent to the central ledger: " << send->Look().error << "\n";
}

// The runs of every PC from the service center's ledger, handed to `each` one at a time as
// their lines are fetched; false, said, when it cannot be read.
bool CentralRuns(const std::string& connection, std::optional<int> serial,
                 const std::function<void(const velmar::LedgerRun&)>& each) {
  using namespace velmar;
  // Fetched in pieces: the PostgreSQL driver would otherwise hold the whole result at once.
  std::string fetching = ConnectionString(connection, "");
  if (!Names(fetching, "UseDeclareFetch")) fetching += std::string(fetching.empty() || fetching.back() == ';' ? "" : ";") +
                                                        "UseDeclareFetch=1;Fetch=1000";
  auto store = MakeOdbcStore(ConnectionWithPassword(fetching), 10);
  std::string why, note;
  LedgerReader reader;
  LedgerRun run;
  auto drain = [&](bool all) {
    while (reader.TakeFirst(&run, all || reader.Held() > kLedgerStreamWindow)) each(run);
  };
  if (!store->Connect(&why, &note) || !store->EachLine(serial, false, [&](std::string&& l) {
        reader.Line(std::move(l));
        drain(false);
      }, &why)) {
    std::cerr << "velmar-loader: the central ledger (" << CentralTarget(connection) << ") cannot be read: " << why << "\n"
              << "velmar-loader: --local prints this folder's Velmar-history.jsonl\n";
    return false;
  }
  drain(true);
  return true;
}

// The page of `--history --html`, in the ini's language.
int WritePage(const std::string& release, const std::vector<velmar::LedgerRun>& runs, const std::string& html) {
  using namespace velmar;
  if (!WriteFileAtomic(html, HistoryPage(runs, IniLanguage(release), UtcNow()))) {
    std::cerr << "velmar-loader: " << html << " cannot be written: " << LastFileError() << "\n";
    return 1;
  }
  return 0;
}

// The history streamed: each pass reads the runs one at a time and keeps none, so any size
// of history costs the same memory; the table takes two passes (its columns' widths, then
// its rows), the CSV and the tags one. The page holds every instrument: its runs are kept.
int PrintHistory(const std::string& release, std::optional<int> serial, bool csv, bool tags, bool local,
                 const std::optional<std::string>& ledgerDb, const std::optional<std::string>& html) {
  using namespace velmar;
  using Each = std::function<void(const LedgerRun&)>;
  const CentralSetting central = CentralChosen(release, ledgerDb);
  if (!central.error.empty()) {
    std::cerr << "velmar-loader: " << central.error << "\n";
    return kUsageStatus;
  }
  const bool everyPc = !local && !central.connection.empty();
  const std::string path = JoinPath(CurrentDir(), kLedgerFile);
  int skipped = 0, tooLong = 0;
  std::function<bool(const Each&)> pass;
  if (everyPc) {
    SendWaiting(central.connection);
    pass = [&](const Each& each) { return CentralRuns(central.connection, serial, each); };
  } else {
    // The second pass reads what the first one did, whatever a bench appends meanwhile.
    long long size = -1;
    if (IsPlainFile(path))
      if (std::FILE* f = OpenFile(path, "rb")) {
        std::fseek(f, 0, SEEK_END);
        size = std::ftell(f);
        std::fclose(f);
      }
    if (size < 0) {
      std::cerr << "velmar-loader: no history in this folder (" << path << "): " << LastFileError() << "\n";
      return 1;
    }
    pass = [&, size](const Each& each) {
      if (StreamLedgerFile(path, each, &skipped, &tooLong, size)) return true;
      std::cerr << "velmar-loader: no history in this folder (" << path << "): " << LastFileError() << "\n";
      return false;
    };
  }
  auto selected = [&](Each each) -> Each {
    return [&serial, each](const LedgerRun& r) {
      if (!serial || r.serial == serial) each(r);
    };
  };
  std::ostream& out = ConsoleOutput();
  bool ok = true;
  if (html) {
    std::vector<LedgerRun> runs;
    ok = pass([&](const LedgerRun& r) { runs.push_back(r); });
    if (ok) {
      if (const int status = WritePage(release, runs, *html)) return status;
    }
  } else if (tags) {
    TagCounter counter;
    ok = pass([&](const LedgerRun& r) { counter.Add(r); });
    if (ok) out << (csv ? TagsCsv(counter.Counts()) : TagsTable(counter.Counts()));
  } else if (csv) {
    bool headed = false;
    auto head = [&] {
      if (!headed) out << HistoryCsvHeader();
      headed = true;
    };
    ok = pass(selected([&](const LedgerRun& r) {
      head();
      out << HistoryCsvRow(r);
    }));
    if (ok) head();
  } else {
    HistoryTablePrinter table(everyPc);
    ok = pass(selected([&](const LedgerRun& r) { table.Fit(r); }));
    if (ok) {
      out << table.Header();
      ok = pass(selected([&](const LedgerRun& r) { out << table.Row(r); }));
    }
  }
  out << std::flush;
  if (!ok) return 1;
  // A line cut short by a crash is no reason to refuse the rest; it is said, not printed.
  if (skipped)
    std::cerr << "velmar-loader: " << skipped << " unreadable line(s) in " << path << " skipped"
              << (tooLong ? " (" + std::to_string(tooLong) + " longer than 64 KiB)" : std::string()) << "\n";
  return 0;
}

int RunStation(int& argc, char** argv, const velmar::ReleasePlace& place, bool text, bool json, bool simulate,
               std::string simDir, int laneCount, const std::vector<std::string>& ports, bool demoFirmware,
               std::optional<velmar::Pacing> pacing, const std::optional<std::string>& ledgerDb) {
  using namespace velmar;
  if (simulate && !ports.empty()) {
    std::cerr << "velmar-loader: --port and --simulate exclude each other\n";
    return kUsageStatus;
  }
  FolderLock folderLock, workLock;
  std::string heldBy, lockFailure, heldFolder;
  if (!HoldFolders(place.release, folderLock, workLock, &heldBy, &lockFailure, &heldFolder)) {
    if (!lockFailure.empty())
      std::cerr << "velmar-loader: the lock of " << heldFolder << " cannot be taken: " << lockFailure << "\n";
    else
      std::cerr << "velmar-loader: another loader runs from " << heldFolder << " (" << heldBy << ")\n";
    return 1;
  }
  SystemClock clock;
  SpawnRunner runner;
  std::vector<std::unique_ptr<VirtualInstrument>> sims;
  std::vector<LaneInstrument> lanes;
  if (simulate) {
    simDir = AbsolutePath(simDir);
    std::error_code ec;
    if (std::filesystem::create_directories(FsPath(simDir), ec))
      std::filesystem::permissions(FsPath(simDir), std::filesystem::perms::owner_all, ec);
    for (int i = 1; i <= (laneCount ? laneCount : 1); ++i) {
      auto sim = std::make_unique<VirtualInstrument>();
      std::string error;
      // Distinct serial numbers; hardware 7 and 6 in turn (a hardware 6 instrument is an old
      // one, with a serial number below 10000), so the lanes need different variants.
      const std::vector<std::string> args = {"--real-durations", "--serial", std::to_string((i % 2 ? 24100 : 4100) + i),
                                             "--hardware", i % 2 ? "7" : "6"};
      if (!sim->Start(JoinPath(ProgramDir(), "velmar-sim"), JoinPath(simDir, std::to_string(i)), args, &error)) {
        std::cerr << "velmar-loader: " << error << "\n";
        return 1;
      }
      VirtualInstrument* v = sim.get();
      lanes.push_back({v->node(), "", [v](Keys k) { v->PressKeys(static_cast<int>(k)); }});
      sims.push_back(std::move(sim));
    }
  } else if (!ports.empty()) {
    for (const std::string& p : ports) lanes.push_back({p, "", nullptr});
  }
  // The Velmar adapters plugged in now, by their product string.
  auto scan = [] {
    std::vector<LaneInstrument> found;
    for (const UsbSerialDevice& d : MakeDeviceLister()->List())
      if (d.description.find("Velmar") != std::string::npos) found.push_back({d.node, d.busPath, nullptr});
    return found;
  };
  if (!simulate && ports.empty()) lanes = scan();
  if (lanes.empty()) {
    std::cerr << "velmar-loader: no Velmar adapter found: plug the instruments in, or name their ports with --port\n";
    return 1;
  }
  StationSetup setup{clock, runner, std::cin, ConsoleOutput(), place.release, ProgramPath(), CurrentDir(),
                     simulate || demoFirmware, {}, {}, pacing, ledgerDb};
  setup.dataDir = place.dataDir;
  setup.releaseApart = place.apart;
  setup.releaseSettings = place.settingsPath;
  setup.language = IniLanguage(place.release);
  setup.json = json;
  setup.stopRequests = [](std::function<void(const StopRequest&)> handler) {
    std::lock_guard<std::mutex> g(g_stopMu);
    g_station = std::move(handler);
  };
  WatchStops();
  // Adapters found by their product string may be joined by more; named ports and virtual
  // instruments are all there is.
  std::unique_ptr<DeviceWatch> watch;
  if (!simulate && ports.empty()) {
    setup.scan = scan;
    watch = MakeDeviceWatch();
    setup.devices = watch.get();
  }
  std::unique_ptr<PanelServices> window;
  if (!text) window = MakeWindow(argc, argv, clock, place.dataDir);
  int status = window ? RunWindowStation(*window, setup, lanes) : RunTerminalStation(setup, lanes);
  for (auto& s : sims) s->Stop();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmar;
  RestrictLibrarySearch();
  BoundAllocatorMemory();
  bool text = false, simulate = false, demoFirmware = false, history = false, csv = false, station = false, jsonFront = false;
  int laneCount = 0;
  std::vector<std::string> ports;
  std::optional<int> historySerial;
  std::string port, simDir = "velmar-sim-state", report;
  std::optional<Pacing> pacing;
  std::optional<std::string> ledgerDb, releaseDir;
  bool tags = false, local = false;
  std::optional<std::string> html;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--text") {
      text = true;
    } else if (a == "--json") {
      jsonFront = true;
    } else if (a == "--port" && i + 1 < argc) {
      port = argv[++i];
      ports.push_back(port);
    } else if (a == "--station") {
      station = true;
    } else if (a == "--lanes" && i + 1 < argc) {
      std::string n = argv[++i];
      if (n.empty() || n.size() > 2 || n.find_first_not_of("0123456789") != std::string::npos || std::stoi(n) < 1) {
        std::cerr << "velmar-loader: --lanes takes a number from 1 to 99, not " << n << "\n";
        return kUsageStatus;
      }
      laneCount = std::stoi(n);
    } else if (a == "--report" && i + 1 < argc) {
      report = argv[++i];
    } else if (a == "--history") {
      history = true;
      if (i + 1 < argc && argv[i + 1][0] != '-') {
        std::string n = argv[++i];
        if (n.empty() || n.size() > 9 || n.find_first_not_of("0123456789") != std::string::npos) {
          std::cerr << "velmar-loader: --history takes a serial number (digits), not " << n << "\n";
          return kUsageStatus;
        }
        historySerial = std::stoi(n);
      }
    } else if (a == "--pacing" && i + 1 < argc) {
      std::string p = argv[++i];
      if (p != "fixed" && p != "status") {
        std::cerr << "velmar-loader: --pacing takes fixed or status, not " << p << "\n";
        return kUsageStatus;
      }
      pacing = p == "status" ? Pacing::Status : Pacing::Fixed;
    } else if (a == "--csv") {
      csv = true;
    } else if (a == "--html" && i + 1 < argc) {
      html = argv[++i];
    } else if (a == "--tags") {
      tags = true;
    } else if (a == "--local") {
      local = true;
    } else if (a == "--ledger-db" && i + 1 < argc) {
      ledgerDb = argv[++i];
      if (HasPassword(*ledgerDb)) {
        std::cerr << "velmar-loader: --ledger-db: a password on the command line is seen by anyone who lists the "
                     "processes: put it in the DSN, the driver's password file or VELMAR_LEDGER_PASSWORD\n";
        return kUsageStatus;
      }
    } else if (a == "--release" && i + 1 < argc) {
      releaseDir = argv[++i];
      if (releaseDir->empty()) {
        std::cerr << "velmar-loader: --release takes a folder\n";
        return kUsageStatus;
      }
    } else if (a == "--demo-firmware") {
      demoFirmware = true;
    } else if (a == "--simulate") {
      simulate = true;
      if (i + 1 < argc && argv[i + 1][0] != '-') simDir = argv[++i];
    } else if (a == "--version") {
      std::cout << "velmar-loader " << VELMAR_VERSION << " (front ends: terminal"
                << (WindowName() ? std::string(", ") + WindowName() : std::string()) << ")\n";
      return 0;
    } else if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else {
      std::cerr << "velmar-loader: unknown option " << a << "\n" << kUsage;
      return kUsageStatus;
    }
  }
  if ((csv || tags || local || html) && !history) {
    std::cerr << "velmar-loader: --csv, --tags, --html and --local go with --history\n";
    return kUsageStatus;
  }
  if (tags && historySerial) {
    std::cerr << "velmar-loader: --tags counts every instrument: no serial number with it\n";
    return kUsageStatus;
  }
  if (html && (csv || tags || historySerial)) {
    std::cerr << "velmar-loader: --html writes the page of every instrument: no --csv, --tags or serial number with it\n";
    return kUsageStatus;
  }
  const char* home = std::getenv("HOME");
  const ReleasePlace place = ChooseRelease(ProgramDir(), releaseDir, home ? home : "");
  if (history) return PrintHistory(place.release, historySerial, csv, tags, local, ledgerDb, html);
  if (jsonFront && !text) {
    std::cerr << "velmar-loader: --json goes with --text\n";
    return kUsageStatus;
  }
  if (laneCount && !(station && simulate)) {
    std::cerr << "velmar-loader: --lanes goes with --station --simulate\n";
    return kUsageStatus;
  }
  if (!station && ports.size() > 1) {
    std::cerr << "velmar-loader: one --port, or several with --station\n";
    return kUsageStatus;
  }
  if (station)
    return RunStation(argc, argv, place, text, jsonFront, simulate, simDir, laneCount, ports, demoFirmware, pacing, ledgerDb);
  if (simulate && !port.empty()) {
    std::cerr << "velmar-loader: --port and --simulate exclude each other\n";
    return kUsageStatus;
  }

  WatchStops();
  SystemClock clock;
  ComPorts com(clock);
  SpawnRunner runner;
  VirtualInstrument sim;
  // One loader per release folder: taken before anything starts, so that a second loader
  // touches nothing, not even a simulator's folder, before it says why it ends.
  FolderLock folderLock, workLock;
  std::string heldBy, lockFailure, heldFolder;
  const bool folderOurs = HoldFolders(place.release, folderLock, workLock, &heldBy, &lockFailure, &heldFolder);
  std::unique_ptr<DeviceLister> devices;
  if (!folderOurs) {
    devices = std::make_unique<FixedDeviceLister>(std::vector<UsbSerialDevice>{});
  } else if (simulate) {
    std::string error;
    simDir = AbsolutePath(simDir);
    // At the real instrument's pace (scaled by VELMAR_TIME_SCALE), so the progress bar,
    // driven by the real instrument's estimate, moves with the work.
    if (!sim.Start(JoinPath(ProgramDir(), "velmar-sim"), simDir, {"--real-durations"}, &error)) {
      std::cerr << "velmar-loader: " << error << "\n";
      return 1;
    }
    devices = std::make_unique<FixedDeviceLister>(
        std::vector<UsbSerialDevice>{{"Velmar K7294 (virtual instrument)", sim.node()}});
  } else if (!port.empty()) {
    devices = std::make_unique<FixedDeviceLister>(std::vector<UsbSerialDevice>{{"Velmar", port}});
  } else {
    devices = MakeDeviceLister();
  }

  std::unique_ptr<PanelServices> ui;
  if (!text) ui = MakeWindow(argc, argv, clock, place.dataDir);
  const bool terminal = !ui;
  JsonPanels* json = nullptr;
  RunFace* face = nullptr;  // the window's panel shows the whole run
  if (terminal && jsonFront) {
    auto panels = std::make_unique<JsonPanels>(clock, std::cin, ConsoleOutput());
    json = panels.get();
    face = json;
    ui = std::move(panels);
  } else if (terminal) {
    auto panels = std::make_unique<TerminalPanels>(clock, std::cin, ConsoleOutput());
    face = panels.get();
    ui = std::move(panels);
  }

  Services services{*ui, com, *devices, clock, runner};
  services.face = face;
  services.programDir = place.release;
  services.dataDir = place.dataDir;
  services.releaseApart = place.apart;
  services.releaseSettings = place.settingsPath;
  services.programFile = ProgramPath();
  if (!folderOurs) services.folderHeldBy = heldBy, services.folderLockFailure = lockFailure, services.heldFolder = heldFolder;
  if (!report.empty()) services.reportPath = AbsolutePath(report);
  services.demoFirmwareAllowed = simulate || demoFirmware;
  services.pacing = pacing;
  services.ledgerDb = ledgerDb;
  if (text) services.rerun = Rerun::Terminal;  // the terminal's next run is typed
  std::unique_ptr<SleepGuard> awake = MakeSleepGuard();
  services.sleepGuard = awake.get();
  int result;
  {
    Loader loader(services);
    if (simulate) loader.pressKeys = [&sim](Keys k) { sim.PressKeys(static_cast<int>(k)); };
    if (json) {
      json->look = [&loader] { return LookOf(loader.LastRun()->report.Look()); };
    }
    {
      std::lock_guard<std::mutex> g(g_stopMu);
      g_loader = &loader;
    }
    result = LoaderMain(loader);
    {
      std::lock_guard<std::mutex> g(g_stopMu);
      g_loader = nullptr;
    }
    if (json) json->look = nullptr;  // the loader goes
    // Scripts read the outcome of the last run from the terminal front end's status; a
    // program ended from outside (a signal) tells it the same way, window or not.
    if (terminal || loader.stopRequested) result = result != 0 ? 1 : loader.LastRun()->report.ExitStatus();
  }
  sim.Stop();
  return result;
}
