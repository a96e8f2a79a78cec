// A loader on recording panels, a fake clock and a program folder of its own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/loader.h"
#include "support/fixtures.h"
#include "support/recording_panels.h"
#include "support/timing.h"

namespace velmar::test {

// Gives each test a Loader whose surroundings it controls: waits go to a fake clock, and program
// launches are only recorded and answered with preset values. The fixture's constructor passes
// these objects to the loader through Services. A test then writes firmware files, adjusts the
// answers, calls RunMain, and reads the log, the ini file or the recorded calls.
class FakeRunner : public ProgramRunner {
 public:
  int Run(const std::string& program, const std::vector<std::string>& args) override {
    // Run has no folder argument, so its entry stores an empty one; both methods append to the
    // same list.
    calls.push_back({program, args, ""});
    return status;
  }
  ProgramOutcome RunAsAdministrator(const std::string& program, const std::vector<std::string>& args,
                                    const std::string& folder) override {
    calls.push_back({program, args, folder});
    return outcome;
  }
  struct Call {
    std::string program;
    std::vector<std::string> args;
    std::string folder;
  };
  std::vector<Call> calls;
  int status = 0;
  ProgramOutcome outcome{true, 0, false, ""};
};

class LoaderFixture : public ::testing::Test {
 protected:
  LoaderFixture() : panels(clock), com(clock), devices({}) {
    oldCwd = CurrentDir();
    ChangeDir(dir.path());  // the log goes to the working directory
    Services s{panels, com, devices, clock, runner};
    // Reads the member at each call, so a test can change os after construction.
    s.osVersion = [this] { return os; };
    s.programDir = dir.path();
    s.programFile = ProgramPath();
    loader = std::make_unique<Loader>(s);
  }
  ~LoaderFixture() override {
    // The loader goes before the objects it was given, and the working directory is left before
    // dir's destructor removes it.
    loader.reset();
    ChangeDir(oldCwd);
  }

  // Creates the version folder with the named files.
  void Firmware(const std::vector<std::string>& names) {
    std::filesystem::create_directories(dir / "version");
    for (auto& n : names) WriteFile(dir / ("version/" + n), "image " + n);
  }
  void AllFirmware() {
    Firmware({"zantor_bootloader.bin", "hddimg_k7294_DeEnEsFrIt_VAI.bin", "hddimg_k7294_DeEnEsFrIt_VAA.bin",
              "k7294_at91m55800_flash_VAI.bin", "k7294_at91m55800_flash_VAA.bin", "zantor_mxt_stdln_VAI.mot",
              "zantor_mxt_stdln_VAA.mot", "R8C-K7294.mot"});
  }
  // Runs main with the user closing the window at once; fails instead of hanging.
  int RunMain(bool closeAtOnce = true) {
    if (closeAtOnce) panels.PostClose(1);
    auto f = std::async(std::launch::async, [this] { return LoaderMain(*loader); });
    if (f.wait_for(Limit(20)) != std::future_status::ready) {
      // The get below waits for LoaderMain even after the timeout, so the interface is told to
      // quit first.
      panels.QuitUserInterface();
      ADD_FAILURE() << "LoaderMain did not return";
    }
    return f.get();
  }
  std::string Log() { return ReadFile(dir / "Velmar.log"); }
  std::string Ini() { return ReadFile(dir / "Velmar-loader.ini"); }

  TempDir dir;
  std::string oldCwd;
  // Declared before panels and com, whose constructors take it.
  FakeClock clock;
  RecordingPanels panels;
  ComPorts com;
  FixedDeviceLister devices;
  FakeRunner runner;
  OsVersion os{6, 1, true};
  std::unique_ptr<Loader> loader;
};

}  // namespace velmar::test
