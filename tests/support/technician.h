// The technician's hands on a virtual instrument that the loader does not drive itself (a
// real port: --port, a station's ports): the keys a restart popup names, and a station run
// as a process played through.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/simulator.h"
#include "support/program_folder.h"
#include "support/timing.h"
#include "catalogue/catalogue.h"

namespace velmar::test {

// Whether a popup shows message `m` (its first line, in English).
inline bool Says(const std::string& popup, Msg m) {
  std::string first = Cp1252ToUtf8(Texte(m, 1));
  first = first.substr(0, first.find('\n', 2));
  return popup.find(first) != std::string::npos;
}

// The technician's part at a restart popup: the keys it names, on the instrument.
inline void PressWhatThePopupAsks(const std::string& popup, VirtualInstrument& sim) {
  if (Says(popup, Msg::BranchUSB) || Says(popup, Msg::Instruc4)) {
    EXPECT_TRUE(sim.PressKeys(4)) << popup;
  } else if (Says(popup, Msg::Instruc)) {
    EXPECT_TRUE(sim.PressKeys(3)) << popup;
  }
}

// Plays the technician at a station of real ports until `done()`: each popup that appears
// gets the keys it names on `sim`, then Enter; false when `done()` never came.
inline bool DriveStation(LoaderProcess& station, VirtualInstrument& sim, const std::function<bool()>& done, int seconds) {
  auto popups = [](const std::string& out) {
    size_t n = 0;
    for (size_t at = out.find("+--- "); at != std::string::npos; at = out.find("+--- ", at + 1)) ++n;
    return n;
  };
  size_t answered = popups(station.Output());
  for (int i = 0; i < LimitSeconds(seconds) * 10; ++i) {
    const std::string out = station.Output();
    const size_t shown = popups(out);
    if (shown > answered) {
      PressWhatThePopupAsks(out.substr(out.rfind("+--- ")), sim);
      station.Type("\n");
      answered = shown;
    } else if (done()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace velmar::test
