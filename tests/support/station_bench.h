// A station on the bench, in one process: its program folder, work folder, clock and setup;
// the virtual instruments in its sockets; the technician's screen over the panel model, and
// what the terminal station prints.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <istream>
#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/simulator.h"
#include "station/station.h"
#include "support/fixtures.h"
#include "support/loader_fixture.h"
#include "support/program_folder.h"
#include "support/recording_panels.h"
#include "support/timing_env.h"
#include "catalogue/controls.h"

namespace velmar::test {

// The station's folders, clock and setup; no input typed, what it prints kept. A terminal
// test gives `in` and `out` buffers of its own (rdbuf) before the station runs.
struct StationBench {
  ProgramFolder folder;
  TempDir work;
  bool exported = (ExportTiming(), true);
  SystemClock clock{TestTimeScale(), TimeoutSlack()};
  FakeRunner runner;
  std::stringbuf typed, printed;
  std::istream in{&typed};
  std::ostream out{&printed};
  StationSetup setup{clock, runner, in, out, folder.dir.path(), folder.dir / "velmar-loader", work.path(), true, {}, {}, {}, {}};
  // Starts `sim` in the socket `socket`, a folder of the work folder; false (the test has
  // failed) when it did not start.
  bool Plug(VirtualInstrument& sim, const std::string& socket, const std::vector<std::string>& args = {}) {
    std::string error;
    if (sim.Start(BuildDir() + "/velmar-sim", work / socket, args, &error)) return true;
    ADD_FAILURE() << error;
    return false;
  }
};

// One virtual instrument in one socket ("inst" in the work folder) and a station's setup for it.
struct OneSocket : StationBench {
  VirtualInstrument sim;
  bool Started(const std::vector<std::string>& args = {}) { return Plug(sim, "inst", args); }
  // The instrument for the station's list: its port, a USB path, the technician's keys on it
  // when `keys`.
  LaneInstrument Lane(const std::string& usb = "1-1.1", bool keys = false) {
    if (!keys) return {sim.node(), usb, nullptr};
    return {sim.node(), usb, [this](Keys k) { sim.PressKeys(static_cast<int>(k)); }};
  }
};

// The technician's screen: counts the popups up at once.
class StationScreen : public RecordingPanels {
 public:
  using RecordingPanels::RecordingPanels;
  void InstallPopup(int panel) override {
    const int n = ++up;
    int seen = most;
    while (n > seen && !most.compare_exchange_weak(seen, n)) {
    }
    RecordingPanels::InstallPopup(panel);
  }
  void RemovePopup() override {
    --up;
    RecordingPanels::RemovePopup();
  }
  // The station's overview once `ready` holds for it: its handle; 0 when it never came (the
  // test has failed, and the station is told to end).
  int Overview(const std::function<bool(int)>& ready) {
    int station = 0;
    if (Eventually([&] {
          for (int h = 1; h < 10 && !station; ++h)
            if (ResourceOf(h) == kResStationPanel) station = h;
          return station && ready(station);
        }, LimitSeconds(30)))
      return station;
    ADD_FAILURE() << "no overview";
    QuitUserInterface();
    return 0;
  }
  // Exit, and the station ends (every lane has ended its run).
  void Leave(int station) {
    PostCommit(station, STATION_EXIT);
    if (Eventually([&] { return Quitting(); }, LimitSeconds(30))) return;
    ADD_FAILURE() << "Exit did not end the station";
    QuitUserInterface();
  }
  std::atomic<int> up{0}, most{0};
};

// What the terminal station prints, read while it prints.
class PrintedText : public std::streambuf {
 public:
  std::string Text() {
    std::lock_guard<std::mutex> g(mu_);
    return text_;
  }

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return c;
    std::lock_guard<std::mutex> g(mu_);
    text_ += traits_type::to_char_type(c);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::mutex> g(mu_);
    text_.append(s, static_cast<size_t>(n));
    return n;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

}  // namespace velmar::test
