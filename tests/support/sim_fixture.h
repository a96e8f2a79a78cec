// A loader talking to velmar-sim over a real pseudo-terminal through the termios backend.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/loader.h"
#include "platform/simulator.h"
#include "support/fixtures.h"
#include "support/loader_fixture.h"
#include "support/recording_panels.h"
#include "support/timing.h"
#include "support/timing_env.h"

namespace velmar::test {

// Real, scaled waits that are also remembered.
class RecordingClock : public SystemClock {
 public:
  explicit RecordingClock(double slack = TimeoutSlack()) : SystemClock(TestTimeScale(), slack) {}
  void Wait(double seconds) override {
    {
      std::lock_guard<std::mutex> g(mu_);
      waits.push_back(seconds);
    }
    SystemClock::Wait(seconds);
  }
  std::vector<double> Waits() {
    std::lock_guard<std::mutex> g(mu_);
    return waits;
  }

 private:
  std::mutex mu_;
  std::vector<double> waits;
};

// The instruments plugged in, as a test changes them (a cable moved to another one).
class PluggedDevices : public DeviceLister {
 public:
  explicit PluggedDevices(std::vector<UsbSerialDevice> devices) : devices_(std::move(devices)) {}
  std::vector<UsbSerialDevice> List() override {
    std::lock_guard<std::mutex> g(mu_);
    return devices_;
  }
  void Plug(std::vector<UsbSerialDevice> devices) {
    std::lock_guard<std::mutex> g(mu_);
    devices_ = std::move(devices);
  }

 private:
  std::mutex mu_;
  std::vector<UsbSerialDevice> devices_;
};

class SimFixture : public ::testing::Test {
 protected:
  SimFixture() : panels(clock), com(clock) {}
  ~SimFixture() override {
    if (loader) loader->JoinWorker();
    loader.reset();
    sim.Stop();
    if (!oldCwd.empty()) ChangeDir(oldCwd);
  }

  // Starts the instrument (extra velmar-sim options) and a loader listing it.
  // With `forMain`, the loader is left as at program start, for LoaderMain to fill.
  void Start(const std::vector<std::string>& simArgs = {}, const std::string& description = "Velmar K7294",
             bool forMain = false) {
    ExportTiming();
    std::string error;
    ASSERT_TRUE(sim.Start(BuildDir() + "/velmar-sim", dir / "sim", simArgs, &error)) << error;
    devices = std::make_unique<PluggedDevices>(std::vector<UsbSerialDevice>{{description, sim.node()}});
    oldCwd = CurrentDir();
    ChangeDir(dir.path());
    Services s{panels, com, *devices, clock, runner};
    s.programDir = dir.path();
    s.programFile = ProgramPath();
    s.demoFirmwareAllowed = true;  // the simulator's demo firmware, as --simulate allows it
    loader = std::make_unique<Loader>(s);
    loader->pressKeys = [this](Keys k) {
      keysPressed.push_back(static_cast<int>(k));
      sim.PressKeys(static_cast<int>(k));
    };
    if (forMain) return;
    loader->st.ui.RepBuff = dir.path();
    loader->st.ui.panel1 = panels.LoadPanel(kResMainPanel);
    loader->log.Open("Velmar.log");
  }
  // Opens the port as discovery would, without the preparation.
  void OpenPort() {
    loader->st.shared.portCom = com.NumberFor(sim.node());
    ASSERT_EQ(com.OpenComConfig(loader->st.shared.portCom), 0) << com.LastOpenError();
    // Let the instrument finish what it prints at start, then start clean.
    clock.Wait(0.0);
    com.FlushInQ(loader->st.shared.portCom);
  }
  std::string Log() { return ReadFile(dir / "Velmar.log"); }
  std::string Status() { return panels.Text(loader->st.ui.panel1, MAIN_STATUS); }
  std::string SimFile(const std::string& name) { return ReadFile(dir / ("sim/" + name)); }
  // What the instrument's shell received, one command a line (saved on each restart and at exit).
  std::string Commands() {
    sim.Control("save");
    return SimFile("commands.log");
  }

  TempDir dir;
  std::string oldCwd;
  RecordingClock clock;
  RecordingPanels panels;
  ComPorts com;
  std::unique_ptr<PluggedDevices> devices;
  FakeRunner runner;
  VirtualInstrument sim;
  std::unique_ptr<Loader> loader;
  std::vector<int> keysPressed;
};

}  // namespace velmar::test
