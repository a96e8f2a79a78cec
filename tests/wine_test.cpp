// The Windows build, run under Wine, updating the virtual instrument through a COM port
// that Wine maps to the simulator's pseudo-terminal: the serial backend, the files and the
// console of the Windows program on a whole run, judged on the instrument's state.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/simulator.h"
#include "support/fixtures.h"
#include "support/program_folder.h"
#include "support/report_checks.h"
#include "ui/catalogue.h"

namespace velmar::test {
namespace {

struct WineCase {
  const char* name;
  friend void PrintTo(const WineCase& c, std::ostream* os) { *os << c.name; }
  int com;  // each case its own port, so cases may run side by side in one Wine prefix
  std::vector<std::string> simArgs;
  const char* command;
  int status;
  const char* result;
  const char* outcome;
};

class WineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* build = std::getenv("VELMAR_WINDOWS_BUILD");
    const char* prefix = std::getenv("WINEPREFIX");
    ASSERT_TRUE(build && prefix) << "run by scripts/test.sh --windows, which sets VELMAR_WINDOWS_BUILD and WINEPREFIX";
    build_ = build;
    prefix_ = prefix;
    ASSERT_TRUE(fs::exists(build_ + "/velmar-loader.exe")) << build_;
    setenv("VELMAR_TIME_SCALE", "0.05", 1);  // the simulator's pace, as the loader's
  }
  std::string build_, prefix_;
};

class ThroughWine : public WineFixture, public ::testing::WithParamInterface<WineCase> {
 protected:

  // The technician's part: at a restart popup, the keys it names on the instrument, and
  // Next once it is back; Enter at every other popup.
  void Drive(LoaderProcess& loader, VirtualInstrument& sim, const std::string& reportPath) {
    auto has = [](const std::string& popup, Msg m) {
      std::string first = Cp1252ToUtf8(Texte(m, 1));
      first = first.substr(0, first.find('\n', 2));
      return popup.find(first) != std::string::npos;
    };
    size_t answered = 0;
    std::string last;
    auto quietSince = std::chrono::steady_clock::now();
    const auto until = quietSince + std::chrono::minutes(4);
    while (!loader.Ended() && std::chrono::steady_clock::now() < until) {
      std::string out = loader.Output();
      if (out != last) quietSince = std::chrono::steady_clock::now();
      last = out;
      size_t count = 0;
      for (size_t at = out.find("+--- "); at != std::string::npos; at = out.find("+--- ", at + 1)) ++count;
      const bool asking = out.size() >= 2 && out.compare(out.size() - 2, 2, "> ") == 0;
      if (count > answered && asking) {
        std::string popup = out.substr(out.rfind("+--- "));
        if (has(popup, Msg::BranchUSB) || has(popup, Msg::Instruc4)) {
          EXPECT_TRUE(sim.PressKeys(4)) << popup;
        } else if (has(popup, Msg::Instruc)) {
          EXPECT_TRUE(sim.PressKeys(3)) << popup;
        }
        loader.Type("\n");
        answered = count;
      }
      // A run that ended without the closing popup leaves the main panel waiting for a
      // command: its report is written and it has gone quiet. End of input closes it.
      if (fs::exists(reportPath) && !asking &&
          std::chrono::steady_clock::now() - quietSince > std::chrono::milliseconds(1500))
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
};

TEST_P(ThroughWine, UpdatesTheVirtualInstrumentThroughACom) {
  const WineCase& c = GetParam();
  ProgramFolder folder(true, build_, "velmar-loader.exe");
  TempDir work;
  const std::string simDir = work / "inst";
  VirtualInstrument sim;
  std::vector<std::string> args = {"--real-durations"};
  args.insert(args.end(), c.simArgs.begin(), c.simArgs.end());
  std::string error;
  ASSERT_TRUE(sim.Start(BuildDir() + "/velmar-sim", simDir, args, &error)) << error;
  const std::string com = "COM" + std::to_string(c.com);
  const fs::path mapped = fs::path(prefix_) / "dosdevices" / ("com" + std::to_string(c.com));
  fs::remove(mapped);
  fs::create_symlink(sim.node(), mapped);

  LoaderProcess loader(folder, work.path(), "--port " + com, "wine");
  loader.Type(std::string(c.command) + "\n");
  Drive(loader, sim, work / "Velmar-report.json");
  EXPECT_EQ(loader.Wait(), c.status) << loader.Output();
  fs::remove(mapped);

  Json r = ReadReport(work / "Velmar-report.json");
  EXPECT_EQ(r["result"], c.result) << loader.Output();
  EXPECT_EQ(r["outcome"], c.outcome);
  EXPECT_EQ(r["port"], com);
  std::string state = ReadFile(simDir + "/instrument.txt");
  EXPECT_NE(state.find("marker.prod 0"), std::string::npos) << state;  // left restartable
  const std::string version = folder.dir.path() + "/version/";
  if (c.status == 0 && std::string(c.command) == "upgrade") {
    // Serial 12345 is hardware 7: the VAA images, each on its partition whole.
    EXPECT_EQ(ReadFile(simDir + "/hdd.img").substr(0, fs::file_size(version + "hddimg_k7294_DeEnEsFrIt_VAA.bin")),
              ReadFile(version + "hddimg_k7294_DeEnEsFrIt_VAA.bin"));
    EXPECT_EQ(ReadFile(simDir + "/hdc.img").substr(0, fs::file_size(version + "k7294_at91m55800_flash_VAA.bin")),
              ReadFile(version + "k7294_at91m55800_flash_VAA.bin"));
    ASSERT_FALSE(r["images"].empty());
    for (const Json& image : r["images"]) EXPECT_EQ(image["completed"], true) << image;
    // The Windows program writes the paths of its own folder with backslashes.
    EXPECT_NE(r["images"][0]["path"].get<std::string>().find("\\version\\"), std::string::npos) << r["images"][0];
  }
  if (c.status == 1) {
    EXPECT_NE(ReadFile(simDir + "/commands.log").find("rm /etc/.prod\nshutdown -r\n"), std::string::npos);
    EXPECT_EQ(r["failure"]["command"], "xmodem -r -k /xm") << r["failure"];
    EXPECT_NE(r["failure"]["reason"].get<std::string>().find("refused ten times (NAK)"), std::string::npos)
        << r["failure"];
  }
  EXPECT_NE(ReadFile(work / "Velmar.log").find("LOG SEQUENCE FLASH Velmar"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Wine, ThroughWine,
    ::testing::Values(WineCase{"TypicalUpdate", 7, {}, "upgrade", 0, "completed", "OpFin"},
                      WineCase{"CleanUp", 8, {}, "cleanup", 0, "completed", "RepairFin"},
                      WineCase{"ElevenNaksEndInTheFailureExit", 9, {"--fault", "nak-block=2:11"}, "upgrade", 1,
                               "failed", "OpStop"}),
    [](const auto& info) { return std::string(info.param.name); });

// The Windows form of the program folder's hold: a second loader from the folder ends at
// once and names the first.
TEST_F(WineFixture, SecondLoaderOnOneProgramFolderRefuses) {
  ProgramFolder folder(true, build_, "velmar-loader.exe");
  TempDir work;
  LoaderProcess first(folder, work.path(), "--port COM20", "wine");
  bool ready = false;
  for (int i = 0; i < 1200 && !ready; ++i) {
    ready = first.Output().find("commands:") != std::string::npos;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(ready) << first.Output();
  int second = ProgramFolder::Shell("cd '" + work.path() + "' && timeout 60 wine '" + folder.dir.path() +
                                    "/velmar-loader.exe' --text --port COM21 < /dev/null > out2.txt 2>&1");
  EXPECT_EQ(second, 1);
  std::string said = ReadFile(work / "out2.txt");
  EXPECT_NE(said.find("Another Velmar-loader already runs from this folder"), std::string::npos) << said;
  EXPECT_NE(said.find("process "), std::string::npos) << said;
  first.Type("exit\n");
  EXPECT_EQ(first.Wait(), 0) << first.Output();
}

}  // namespace
}  // namespace velmar::test
