// One loader, one context: two whole updates at once in one process, from one program
// folder, each on its own virtual instrument, with its own log, report and staging.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/loader.h"
#include "link/instrument.h"
#include "support/report_checks.h"
#include "support/sim_fixture.h"

namespace velmar::test {
namespace {

namespace fs = std::filesystem;

// One instrument on the bench and the loader that updates it.
struct Bench {
  Bench(const std::string& programDir, const std::string& workDir, const std::vector<std::string>& simArgs)
      : panels(clock), com(clock), work(workDir) {
    fs::create_directories(work + "/staging");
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

TEST(OneProcess, TwoLoadersUpdateTwoInstrumentsFromOneProgramFolder) {
  ExportTiming();
  TempDir program, work;
  SpawnRunner spawn;
  ASSERT_EQ(spawn.Run(BuildDir() + "/velmar-sim", {"--make-demo", program.path()}), 0);
  // Storage, application and M16C.
  std::string ini = ReadFile(program / "Velmar-loader.ini"), out;
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = ini.find("\r\n", at)) != std::string::npos; at = nl + 2)
    lines.push_back(ini.substr(at, nl - at));
  ASSERT_GT(lines.size(), 5u);
  lines[2] = "1", lines[3] = "1", lines[4] = "1", lines[5] = "0";
  for (auto& l : lines) out += l + "\r\n";
  WriteFile(program / "Velmar-loader.ini", out);

  // Hardware 7 and hardware 6: each needs the other variant, so shared staging would send
  // one of them the other's images.
  Bench a(program.path(), work / "a", {"--hardware", "7"});
  Bench b(program.path(), work / "b", {"--serial", "4321", "--hardware", "6"});
  ASSERT_TRUE(a.started && b.started);
  auto ra = std::async(std::launch::async, [&a] { return a.Run(); });
  auto rb = std::async(std::launch::async, [&b] { return b.Run(); });
  EXPECT_EQ(ra.get(), 0);
  EXPECT_EQ(rb.get(), 0);

  const std::string version = program / "version";
  for (auto [bench, tag] : {std::pair<Bench*, const char*>{&a, "VAA"}, std::pair<Bench*, const char*>{&b, "VAI"}}) {
    SCOPED_TRACE(bench->work);
    Json r = ReadReport(bench->work + "/Velmar-report.json");
    EXPECT_EQ(r["result"], "completed") << r.dump(2);
    EXPECT_NE(ReadFile(bench->work + "/Velmar.log").find("LOG SEQUENCE FLASH Velmar"), std::string::npos);
    const std::string storage = ReadFile(version + "/" + instrument::StorageRelease(tag));
    const std::string application = ReadFile(version + "/" + instrument::ApplicationRelease(tag));
    ASSERT_FALSE(storage.empty());
    EXPECT_EQ(ReadFile(bench->work + "/sim/hdd.img").substr(0, storage.size()), storage);
    EXPECT_EQ(ReadFile(bench->work + "/sim/hdc.img").substr(0, application.size()), application);
  }
  // The program folder was only read: nothing staged there, no log or report.
  for (const char* staged : {instrument::kStagedStorage, instrument::kStagedApplication, instrument::kStagedM16C})
    EXPECT_FALSE(fs::exists(version + "/" + staged)) << staged;
  EXPECT_FALSE(fs::exists(program / "Velmar.log"));
  EXPECT_FALSE(fs::exists(program / "Velmar-report.json"));
}

}  // namespace
}  // namespace velmar::test
