// A loader on a scripted line.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "app/loader.h"
#include "support/loader_fixture.h"
#include "support/scripted_serial.h"

namespace velmar::test {

// A loader whose open port is a scripted line: no sleeping, answers the instrument never gives.
class ScriptedLoader : public ::testing::Test {
 protected:
  ScriptedLoader() : panels(clock), line(std::make_shared<ScriptedLine>()), com(clock, ScriptedOpener(line)), devices({}) {
    Services s{panels, com, devices, clock, runner};
    loader = std::make_unique<Loader>(s);
    loader->st.ui.panel1 = panels.LoadPanel(kResMainPanel);
    loader->st.shared.portCom = com.NumberFor("scripted");
    com.OpenComConfig(loader->st.shared.portCom);
  }
  FakeClock clock;
  RecordingPanels panels;
  std::shared_ptr<ScriptedLine> line;
  ComPorts com;
  FixedDeviceLister devices;
  FakeRunner runner;
  std::unique_ptr<Loader> loader;
};

}  // namespace velmar::test
