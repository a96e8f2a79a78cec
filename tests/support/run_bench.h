// A whole run in this process: one virtual instrument on the bench and the loader that
// updates it, with its own work folder (log, report, staging) beside others of its kind.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/loader.h"
#include "support/sim_fixture.h"

namespace velmar::test {

// One instrument on the bench and the loader that updates it.
struct RunBench {
  RunBench(const std::string& programDir, const std::string& workDir, const std::vector<std::string>& simArgs)
      : panels(clock), com(clock), work(workDir) {
    std::filesystem::create_directories(work + "/staging");
    std::string error;
    started = sim.Start(BuildDir() + "/velmar-sim", work + "/sim", simArgs, &error);
    EXPECT_TRUE(started) << error;
    devices = std::make_unique<FixedDeviceLister>(std::vector<UsbSerialDevice>{{"Velmar K7294", sim.node()}});
    Services s{panels, com, *devices, clock, runner};
    s.programDir = programDir;
    s.programFile = ProgramPath();
    s.workDir = work;
    s.stagingDir = work + "/staging";
    s.demoFirmwareAllowed = true;
    loader = std::make_unique<Loader>(s);
    loader->pressKeys = [this](Keys k) { sim.PressKeys(static_cast<int>(k)); };
  }
  // The update from the main panel's button; the window left open after it is closed.
  int Run() {
    panels.PostCommit(1, MAIN_UPGRADE);
    auto result = std::async(std::launch::async, [this] { return LoaderMain(*loader); });
    const auto deadline = std::chrono::steady_clock::now() + Limit(120);
    while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      if (loader->st.shared.ending != RunEnding::None && !loader->workerRunning && !loader->st.shared.programEnds) panels.PostClose(1);
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the update in " << work << " did not end";
        panels.QuitUserInterface();
        break;
      }
    }
    int r = result.get();
    sim.Stop();
    return r;
  }
  RecordingClock clock;
  RecordingPanels panels;
  ComPorts com;
  FakeRunner runner;
  VirtualInstrument sim;
  std::unique_ptr<FixedDeviceLister> devices;
  std::unique_ptr<Loader> loader;
  std::string work;
  bool started = false;
};

}  // namespace velmar::test
