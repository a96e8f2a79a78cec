// The technician's hands on a virtual instrument that the loader does not drive itself (a
// real port: --port, a station's ports): the keys a restart popup names.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/simulator.h"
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

}  // namespace velmar::test
