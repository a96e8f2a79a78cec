// The station in a window, on the panel model: three virtual instruments from one overview,
// their popups one at a time, a failure that stays in its lane; and the adapters that come
// and go while a station runs, in the window and in the terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <streambuf>
#include <thread>

#include "records/ledger.h"
#include "records/sha256.h"
#include "support/typed_lines.h"
#include "platform/simulator.h"
#include "station/station_window.h"
#include "support/device_watch.h"
#include "support/fixtures.h"
#include "support/report_checks.h"
#include "support/station_bench.h"
#include "catalogue/controls.h"

namespace velmar::test {
namespace {

TEST(StationWindow, ThreeInstrumentsFromOneOverviewAndOneFailureStaysInItsRow) {
  StationBench bench;
  bench.folder.Steps("1", "0", "1", "0");
  ProgramFolder& folder = bench.folder;
  TempDir& work = bench.work;
  std::vector<std::unique_ptr<VirtualInstrument>> sims;
  std::vector<LaneInstrument> lanes;
  fs::create_directories(work / "inst");
  fs::permissions(work / "inst", fs::perms::owner_all);
  for (int i = 1; i <= 3; ++i) {
    auto sim = std::make_unique<VirtualInstrument>();
    ASSERT_TRUE(bench.Plug(*sim, "inst/" + std::to_string(i), {"--real-durations", "--serial", std::to_string(24100 + i)}));
    VirtualInstrument* v = sim.get();
    lanes.push_back({v->node(), "1-1." + std::to_string(i), [v](Keys k) { v->PressKeys(static_cast<int>(k)); }});
    sims.push_back(std::move(sim));
  }
  ASSERT_TRUE(sims[1]->Control("fault nak-block=3:11"));  // lane 2's transfer fails
  StationSetup& setup = bench.setup;
  StationScreen screen(bench.clock, 0.5);
  screen.autoNextInstruction = false;  // the technician below answers every popup

  std::set<std::string> titles;
  std::string statusShown;
  int stationPanel = 0;
  std::thread technician([&] {
    int station = screen.Overview([&](int at) { return screen.Rows(at, STATION_LANES) == 3; });
    if (!station) return;
    EXPECT_EQ(screen.Cell(station, STATION_LANES, 1, COL_PORT), lanes[1].node + " \xB7 USB 1-1.2");
    // At once, before every lane's loader has started: none of them may miss it.
    screen.PostCommit(station, STATION_UPGRADE_ALL);
    auto over = [&] {
      for (int row = 0; row < 3; ++row) {
        const std::string state = screen.Cell(station, STATION_LANES, row, COL_STATE);
        if (state != "done" && state != "failed") return false;
      }
      return true;
    };
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(LimitSeconds(240));
    while (!over() && std::chrono::steady_clock::now() < limit) {
      const int top = screen.TopPopup();
      if (!top) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      titles.insert(screen.Title(top));
      screen.PostCommit(top, POPUP_NEXT);
      Eventually([&] { return screen.TopPopup() != top; });
    }
    EXPECT_TRUE(over()) << "the lanes did not end";
    screen.SelectRow(station, STATION_LANES, 1);
    screen.PostCommit(station, STATION_SHOW_STATUS);
    Eventually([&] { return !screen.Text(station, STATION_STATUS).empty(); });
    statusShown = screen.Text(station, STATION_STATUS);
    stationPanel = station;
    // Every lane has ended its run: the station leaves at once.
    screen.Leave(station);
  });
  const int status = RunWindowStation(screen, setup, lanes);
  technician.join();
  for (auto& s : sims) s->Stop();

  EXPECT_EQ(status, 1);
  // The overview as the station left it.
  for (int row = 0; row < 3 && stationPanel; ++row) {
    auto cell = [&](int column) { return screen.Cell(stationPanel, STATION_LANES, row, column); };
    EXPECT_EQ(cell(COL_SERIAL), std::to_string(24101 + row));
    EXPECT_EQ(cell(COL_HARDWARE), "7");
    EXPECT_EQ(cell(COL_STATE), row == 1 ? "failed" : "done");
    EXPECT_EQ(cell(COL_HISTORY), "first run here");
    EXPECT_EQ(cell(COL_BEFORE), "unknown");
    if (row == 1) continue;
    EXPECT_EQ(cell(COL_PROGRESS), "100");
    EXPECT_EQ(cell(COL_PHASE), "completion");
    EXPECT_EQ(cell(COL_AFTER).rfind("ARM ", 0), 0u) << cell(COL_AFTER);
  }
  EXPECT_EQ(screen.most, 1) << "two popups were up at once";
  // Every popup named its lane, its instrument's serial number once read, and its socket.
  std::set<int> named;
  for (const std::string& t : titles) {
    ASSERT_EQ(t.rfind("lane ", 0), 0u) << t;
    const int lane = t[5] - '0';
    named.insert(lane);
    EXPECT_NE(t.find(" \xB7 USB 1-1." + std::to_string(lane)), std::string::npos) << t;
  }
  EXPECT_EQ(named, (std::set<int>{1, 2, 3}));
  bool serialShown = false;
  for (const std::string& t : titles) serialShown = serialShown || t.find("\xB7 SN 2410") != std::string::npos;
  EXPECT_TRUE(serialShown);
  for (const Popup& p : screen.Popups()) EXPECT_EQ(p.title.rfind("lane ", 0), 0u) << p.title;
  EXPECT_NE(statusShown.find("SN 24102"), std::string::npos) << statusShown;
  // The failed lane's popup names the window's own remedy, its button.
  const std::string failure = std::string(Texte(Msg::StationOpStop, 1)) + "\n" + Texte(Msg::StationRerunButton, 1);
  const std::vector<std::string> texts = screen.PopupTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), failure), 1) << ::testing::PrintToString(texts);

  for (int lane : {1, 3}) {
    EXPECT_EQ(ReadFile(work / ("inst/" + std::to_string(lane) + "/hdd.img")),
              Padded(ReadFile(folder.dir / "version/hddimg_k7294_DeEnEsFrIt_VAA.bin")))
        << lane;
  }
  std::vector<LedgerRun> runs = ParseLedger(ReadFile(work / "Velmar-history.jsonl"));
  std::map<int, std::string> results;
  for (const LedgerRun& r : runs) results[r.serial.value_or(0)] = r.result;
  EXPECT_EQ(results, (std::map<int, std::string>{{24101, "completed"}, {24102, "failed"}, {24103, "completed"}}));
  for (int lane = 1; lane <= 3; ++lane) EXPECT_TRUE(fs::exists(work / ("Velmar-" + std::to_string(lane) + ".log")));
}

// An instrument plugged in after the start: the re-scan gives it a lane of its own, and
// leaves the lanes there alone; one that is already there is not added twice.
TEST(StationWindow, ARescanAddsTheInstrumentPluggedInSince) {
  StationBench bench;
  TempDir& work = bench.work;
  fs::create_directories(work / "inst");
  fs::permissions(work / "inst", fs::perms::owner_all);
  VirtualInstrument first, later;
  ASSERT_TRUE(bench.Plug(first, "inst/1"));
  ASSERT_TRUE(bench.Plug(later, "inst/2"));
  StationSetup& setup = bench.setup;
  std::atomic<int> scans{0};
  setup.scan = [&] {
    ++scans;
    return std::vector<LaneInstrument>{{first.node(), "1-1.1", nullptr}, {later.node(), "1-1.4", nullptr}};
  };
  StationScreen screen(bench.clock, 0.5);
  int station = 0;
  std::string message, port, state, third;
  std::thread technician([&] {
    station = screen.Overview([&](int at) { return screen.Cell(at, STATION_LANES, 0, COL_STATE) == "ready"; });
    if (!station) return;
    EXPECT_FALSE(screen.Dimmed(station, STATION_RESCAN));
    screen.PostCommit(station, STATION_RESCAN);
    Eventually([&] { return screen.Cell(station, STATION_LANES, 1, COL_STATE) == "ready"; }, LimitSeconds(30));
    message = screen.Text(station, STATION_MESSAGE);
    port = screen.Cell(station, STATION_LANES, 1, COL_PORT);
    state = screen.Cell(station, STATION_LANES, 1, COL_STATE);
    screen.PostCommit(station, STATION_RESCAN);  // nothing new this time
    Eventually([&] { return screen.Text(station, STATION_MESSAGE) != message; });
    third = screen.Text(station, STATION_MESSAGE);
    screen.Leave(station);
  });
  EXPECT_EQ(RunWindowStation(screen, setup, {{first.node(), "1-1.1", nullptr}}), 0);
  technician.join();
  first.Stop();
  later.Stop();
  EXPECT_EQ(scans, 2);
  EXPECT_EQ(message, "1 new lane(s).");
  EXPECT_EQ(port, later.node() + " \xB7 USB 1-1.4");
  EXPECT_EQ(state, "ready");
  EXPECT_EQ(third, "No instrument plugged in since.");
  EXPECT_EQ(screen.Rows(station, STATION_LANES), 2);
}

// A bench updates one instrument after another in one socket: once the first run is over,
// another instrument (older hardware, another serial number) takes its place, and Upgrade
// lane makes a new run for it, with its own variant and its own ledger run.
TEST(StationWindow, ALaneServesOneInstrumentAfterAnother) {
  OneSocket bench;
  bench.folder.Steps("0", "1", "0", "0");
  ProgramFolder& folder = bench.folder;
  TempDir& work = bench.work;
  VirtualInstrument& sim = bench.sim;
  ASSERT_TRUE(bench.Started({"--real-durations", "--serial", "24101", "--hardware", "7"}));
  StationSetup& setup = bench.setup;
  StationScreen screen(bench.clock, 0.5);
  screen.autoNextInstruction = false;  // the technician below answers every popup
  std::vector<std::string> serialsDone;
  std::string message;
  std::thread technician([&] {
    int station = screen.Overview([&](int at) { return screen.Cell(at, STATION_LANES, 0, COL_STATE) == "ready"; });
    if (!station) return;
    // Upgrade lane for the instrument in the socket, every popup answered, until the lane
    // shows that instrument's run done.
    auto update = [&](const std::string& serial) {
      screen.SelectRow(station, STATION_LANES, 0);
      screen.PostCommit(station, STATION_UPGRADE);
      auto over = [&] {
        return screen.Cell(station, STATION_LANES, 0, COL_SERIAL) == serial &&
               screen.Cell(station, STATION_LANES, 0, COL_STATE) == "done";
      };
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(LimitSeconds(240));
      while (!over() && std::chrono::steady_clock::now() < limit) {
        const int top = screen.TopPopup();
        if (!top) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          continue;
        }
        screen.PostCommit(top, POPUP_NEXT);
        Eventually([&] { return screen.TopPopup() != top; });
      }
      if (over()) serialsDone.push_back(serial);
    };
    update("24101");
    // The cable goes to another instrument: a fresh one, behind the same port.
    sim.Stop();
    fs::remove_all(work / "inst");
    bench.Started({"--real-durations", "--serial", "4102", "--hardware", "6"});
    update("4102");
    message = screen.Text(station, STATION_MESSAGE);
    screen.Leave(station);
  });
  const int status = RunWindowStation(screen, setup, {bench.Lane("1-1.1", /*keys=*/true)});
  technician.join();
  sim.Stop();

  EXPECT_EQ(status, 0);
  EXPECT_EQ(serialsDone, (std::vector<std::string>{"24101", "4102"}));
  EXPECT_EQ(message, "Lane 1: a new run for the instrument in its socket.");
  ExpectEachInstrumentGotItsVariant(folder.dir.path(), work / "Velmar-history.jsonl", work / "Velmar-1.log");
}

// A signal while a lane's instruction popup waits, its run not begun: the station ends at
// once, as the single program does outside a run, and the run is not made: nothing sent,
// nothing recorded. The popup goes with it.
TEST(StationWindow, ASignalBeforeALanesRunBeganEndsTheStationWithoutTheRun) {
  OneSocket bench;
  ASSERT_TRUE(bench.Started());
  TempDir& work = bench.work;
  VirtualInstrument& sim = bench.sim;
  StationSetup& setup = bench.setup;
  SystemClock& clock = bench.clock;
  std::mutex stopMu;
  std::function<void(const StopRequest&)> stop;
  setup.stopRequests = [&](std::function<void(const StopRequest&)> handler) {
    std::lock_guard<std::mutex> g(stopMu);
    stop = std::move(handler);
  };
  StationScreen screen(clock, 0.5);
  screen.autoNextInstruction = false;
  bool asked = false, ended = false;
  std::thread technician([&] {
    const int station = screen.Overview([&](int at) { return screen.Cell(at, STATION_LANES, 0, COL_STATE) == "ready"; });
    if (!station) return;
    screen.PostCommit(station, STATION_UPGRADE_ALL);
    asked = Eventually([&] { return screen.TopPopup() != 0; }, LimitSeconds(30));
    {
      std::lock_guard<std::mutex> g(stopMu);
      if (stop) stop(StopRequest{"SIGTERM", true});
    }
    ended = Eventually([&] { return screen.Quitting(); }, LimitSeconds(30));
    if (!ended) screen.QuitUserInterface();
  });
  const int status = RunWindowStation(screen, setup, {bench.Lane()});
  technician.join();
  sim.Control("save");
  sim.Stop();
  EXPECT_TRUE(asked) << "no instruction popup";
  EXPECT_TRUE(ended) << "the station waited for a run that had not begun";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(screen.TopPopup(), 0);
  EXPECT_FALSE(fs::exists(work / "Velmar-report-1.json"));
  EXPECT_TRUE(ParseLedger(ReadFile(work / "Velmar-history.jsonl")).empty());
  EXPECT_EQ(ReadFile(work / "inst/commands.log"), "");
}

// The station speaks the ini's language, as its lanes do: its title, buttons, columns, the
// lanes' states and its messages.
TEST(StationWindow, SpeaksTheIniLanguage) {
  OneSocket bench;
  ASSERT_TRUE(bench.Started());
  VirtualInstrument& sim = bench.sim;
  StationSetup& setup = bench.setup;
  SystemClock& clock = bench.clock;
  setup.language = 2;
  setup.scan = [&] { return std::vector<LaneInstrument>{bench.Lane()}; };
  StationScreen screen(clock, 0.5);
  int station = 0;
  std::string state, message;
  std::thread technician([&] {
    station = screen.Overview([&](int at) { return !screen.Cell(at, STATION_LANES, 0, COL_STATE).empty() &&
                 screen.Cell(at, STATION_LANES, 0, COL_STATE) != Texte(Msg::LaneStarting, 2); });
    if (!station) return;
    state = screen.Cell(station, STATION_LANES, 0, COL_STATE);
    screen.PostCommit(station, STATION_RESCAN);
    Eventually([&] { return !screen.Text(station, STATION_MESSAGE).empty(); });
    message = screen.Text(station, STATION_MESSAGE);
    screen.Leave(station);
  });
  EXPECT_EQ(RunWindowStation(screen, setup, {bench.Lane()}), 0);
  technician.join();
  sim.Stop();
  ASSERT_NE(station, 0);
  EXPECT_EQ(screen.Title(station), "Velmar-Station");
  EXPECT_EQ(screen.Label(station, STATION_UPGRADE_ALL), "Alle aktualisieren");
  EXPECT_EQ(screen.Label(station, STATION_RESCAN), "Nach Ger\xE4ten suchen");
  EXPECT_EQ(screen.Header(station, STATION_LANES, COL_STATE), "Zustand");
  EXPECT_EQ(screen.Header(station, STATION_LANES, COL_BEFORE), "Firmware vorher");
  EXPECT_EQ(state, "bereit");
  EXPECT_EQ(message, "Seitdem wurde kein Ger\xE4t angeschlossen.");
}

// An adapter plugged in while the station runs gets its lane without a command; one that is
// pulled is said once, and once more when it is back.
TEST(StationTerminal, AnAdapterPluggedInGetsItsLaneAndAPulledOneIsSaid) {
  StationBench bench;
  TypedLines typed;
  bench.in.rdbuf(&typed);
  PrintedText printed;
  bench.out.rdbuf(&printed);
  HandWatch watch;
  const LaneInstrument a{"/dev/ttyVELMAR-A", "1-1.1", nullptr}, b{"/dev/ttyVELMAR-B", "1-1.2", nullptr};
  watch.Plug({a});
  StationSetup& setup = bench.setup;
  setup.scan = [&] { return watch.Plugged(); };
  setup.devices = &watch;
  auto station = std::async(std::launch::async, [&] { return RunTerminalStation(setup, {a}); });
  auto says = [&](const std::string& text) { return Eventually([&] { return printed.Text().find(text) != std::string::npos; }, LimitSeconds(30)); };
  ASSERT_TRUE(Eventually([&] { return watch.Started(); }, LimitSeconds(30)));
  watch.Plug({a, b});
  EXPECT_TRUE(says("new lane: lane 2 \xC2\xB7 /dev/ttyVELMAR-B \xC2\xB7 USB 1-1.2\n")) << printed.Text();
  watch.Plug({b});
  EXPECT_TRUE(says("[1] its adapter was unplugged\n")) << printed.Text();
  watch.Plug({b});  // nothing new: nothing said
  typed.Type("lanes");
  EXPECT_TRUE(says("(adapter unplugged)")) << printed.Text();
  watch.Plug({a, b});
  EXPECT_TRUE(says("[1] its adapter is plugged in again\n")) << printed.Text();
  typed.Type("exit");
  typed.Close();
  EXPECT_EQ(station.get(), 0);
  const std::string text = printed.Text();
  size_t pulled = 0;
  for (size_t at = text.find("its adapter was unplugged"); at != std::string::npos; at = text.find("its adapter was unplugged", at + 1))
    ++pulled;
  EXPECT_EQ(pulled, 1u) << text;
  EXPECT_EQ(text.find("new lane: lane 3"), std::string::npos) << text;
}

// In the window: an adapter plugged in gets its row without a click, a lane whose adapter is
// pulled says so in its row until it is back.
TEST(StationWindow, AnAdapterPluggedInGetsItsRowAndAPulledOneIsShown) {
  StationBench bench;
  HandWatch watch;
  const LaneInstrument a{"/dev/ttyVELMAR-A", "1-1.1", nullptr}, b{"/dev/ttyVELMAR-B", "1-1.2", nullptr};
  watch.Plug({a});
  StationSetup& setup = bench.setup;
  setup.scan = [&] { return watch.Plugged(); };
  setup.devices = &watch;
  StationScreen screen(bench.clock, 0.5);
  int station = 0;
  bool added = false, pulled = false, back = false;
  std::string message;
  std::thread technician([&] {
    auto state = [&](int row) { return screen.Cell(station, STATION_LANES, row, COL_STATE); };
    station = screen.Overview([&](int at) { return screen.Cell(at, STATION_LANES, 0, COL_STATE) == "ready" && watch.Started(); });
    if (!station) return;
    watch.Plug({a, b});
    added = Eventually([&] { return state(1) == "ready"; }, LimitSeconds(30));
    message = screen.Text(station, STATION_MESSAGE);
    watch.Plug({b});
    pulled = Eventually([&] { return state(0) == "adapter unplugged"; }, LimitSeconds(30));
    watch.Plug({a, b});
    back = Eventually([&] { return state(0) == "ready"; }, LimitSeconds(30));
    screen.Leave(station);
  });
  EXPECT_EQ(RunWindowStation(screen, setup, {a}), 0);
  technician.join();
  EXPECT_TRUE(added);
  EXPECT_EQ(message, "1 new lane(s).");
  EXPECT_TRUE(pulled);
  EXPECT_TRUE(back);
  EXPECT_EQ(screen.Rows(station, STATION_LANES), 2);
  EXPECT_EQ(screen.Cell(station, STATION_LANES, 1, COL_PORT), b.node + " \xB7 USB 1-1.2");
}

}  // namespace
}  // namespace velmar::test
