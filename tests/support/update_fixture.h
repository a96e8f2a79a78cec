// The update end to end: demo firmware, an ini with the chosen steps, velmar-sim, and
// main with a scripted user.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "renesas/flash.h"
#include "support/report_checks.h"
#include "support/sim_fixture.h"
#include "upgrade/upgrade.h"

namespace velmar::test {

inline std::string TextMode(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

struct Steps {
  int data = 1, appli = 1, m16c = 1, r8c = 0;
  bool boot = false;
};

inline Steps BootSteps() {
  Steps s;
  s.boot = true;
  return s;
}

inline int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class Update : public SimFixture {
 protected:
  // Demo firmware beside the "program", an ini with the chosen steps, the instrument up.
  void Prepare(Steps steps, const std::vector<std::string>& simArgs) {
    Start(simArgs, "Velmar K7294", /*forMain=*/true);
    SpawnRunner spawn;
    ASSERT_EQ(spawn.Run(BuildDir() + "/velmar-sim", {"--make-demo", dir.path()}), 0);
    std::vector<std::string> lines = IniLines();
    if (steps.boot) {
      lines[2] = "2", lines[3] = "4", lines[4] = "6", lines[5] = "8";
    } else {
      lines[2] = std::to_string(steps.data), lines[3] = std::to_string(steps.appli);
      lines[4] = std::to_string(steps.m16c), lines[5] = std::to_string(steps.r8c);
    }
    SetIni(lines);
  }
  std::vector<std::string> IniLines() {
    std::vector<std::string> lines;
    std::string ini = ReadFile(dir / "Velmar-loader.ini");
    for (size_t at = 0, nl; (nl = ini.find("\r\n", at)) != std::string::npos; at = nl + 2)
      lines.push_back(ini.substr(at, nl - at));
    return lines;
  }
  void SetIni(const std::vector<std::string>& lines) {
    std::string ini;
    for (auto& l : lines) ini += l + "\r\n";
    WriteFile(dir / "Velmar-loader.ini", ini);
  }
  // main, with the user pressing `button` and answering every popup; a program left
  // open after a failure is closed by the user.
  int Main(int button = MAIN_UPGRADE, bool stopSim = true) {
    if (started_++ == 0)
      panels.PostCommit(1, button);
    else
      panels.commitOnLoad = button;  // a program started again: its own main panel
    auto result = std::async(std::launch::async, [this] { return LoaderMain(*loader); });
    auto deadline = std::chrono::steady_clock::now() + Limit(90);
    while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      // A run that ended with the program left open (a failure, no instrument found).
      const RunReport::Glance run = loader->LastRun()->report.Look();
      const bool ended = loader->st.shared.ending != RunEnding::None || (run.hasRun && !run.active);
      if (ended && !loader->workerRunning && !loader->st.shared.programEnds) panels.PostClose(panels.mainPanel);
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the update did not end";
        panels.QuitUserInterface();
        break;
      }
    }
    int r = result.get();
    if (stopSim) sim.Stop();  // saves the instrument's state
    return r;
  }
  // The program started again from the same folders, on the same instrument, which stayed
  // powered: a loader that knows only what its files say.
  void NextStart() {
    loader.reset();
    panels.ModelPanels::DiscardPanel(panels.mainPanel);  // its callbacks were the old loader's
    Services s{panels, com, *devices, clock, runner};
    s.programDir = dir.path();
    s.programFile = ProgramPath();
    s.demoFirmwareAllowed = true;
    loader = std::make_unique<Loader>(s);
    loader->pressKeys = [this](Keys k) {
      keysPressed.push_back(static_cast<int>(k));
      sim.PressKeys(static_cast<int>(k));
    };
    keysPressed.clear();
    panels.ForgetPopups();
  }
  int started_ = 0;  // programs started by Main in this test
  // The ledger's lines of `event` for `target`, over every run.
  int LedgerLines(const std::string& event, const std::string& target) {
    int n = 0;
    std::string text = ReadFile(dir / "Velmar-history.jsonl");
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
      Json j = Json::parse(text.substr(at, nl - at));
      n += j["event"] == event && j.value("target", "") == target;
    }
    return n;
  }
  int Run(Steps steps, const std::vector<std::string>& simArgs, int button = MAIN_UPGRADE) {
    Prepare(steps, simArgs);
    return Main(button);
  }
  std::string Version(const std::string& f) { return ReadFile(dir / ("version/" + f)); }
  Json Report() { return ReadReport(dir / "Velmar-report.json"); }
  static std::string Padded(std::string image) {
    image.resize((image.size() + 1023) / 1024 * 1024, '\0');
    return image;
  }
  // The chip's flash as the S-record image with the ID code, read by the loader's own reader.
  std::vector<uint8_t> ExpectedFlash(const std::string& mot, ChipKind isR8C) {
    Services s{panels, com, *devices, clock, runner};
    Loader l(s);
    EXPECT_EQ(ReadHexFile(l.run().Buffer, l.run().Checksum67, dir / ("version/" + mot), isR8C), HexResult::Read);
    ChipImage img = ImageOf(isR8C);
    std::vector<uint8_t> flash(l.run().Buffer.begin(), l.run().Buffer.begin() + img.size);
    static const uint32_t kIdOffsets[7] = {0x21, 0x1D, 0x15, 0x11, 0x0D, 0x09, 0x05};
    for (uint32_t off : kIdOffsets) flash[img.size - off] = 0xFF;  // default ID code
    return flash;
  }
  std::vector<uint8_t> Chip(const std::string& name) {
    std::string s = SimFile(name);
    return std::vector<uint8_t>(s.begin(), s.end());
  }
  std::string SimState() { return SimFile("instrument.txt"); }
  bool Popped(Msg m) {
    for (auto& t : panels.PopupTexts())
      if (t == Texte(m, 1)) return true;
    return false;
  }
  // Last lines of the log after a failure exit.
  void ExpectFailureExit() {
    std::string log = Log();
    std::string tail = TextMode(std::string("ERROR : ") + Texte(Msg::OpStop, 1) + "\n") + "shutdown -r\r\r\n";
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
    std::string cmds = SimFile("commands.log");
    EXPECT_NE(cmds.find("rm /etc/.prod\nshutdown -r\n"), std::string::npos) << cmds;
    // The instrument is left restartable: no marker, and it was asked to restart.
    EXPECT_NE(SimState().find("marker.prod 0"), std::string::npos) << SimState();
    EXPECT_NE(SimState().find("marker.no_mdbfsd 0"), std::string::npos) << SimState();
    EXPECT_TRUE(Popped(Msg::OpStop));
    EXPECT_NE(loader->st.shared.ending, RunEnding::Completed);
    EXPECT_FALSE(loader->st.shared.programEnds);
    EXPECT_TRUE(panels.Dimmed(panels.mainPanel, MAIN_UPGRADE));
  }
  // A popup whose text begins with the catalogue's text of `m` (the rest names a file).
  bool PoppedWith(Msg m) {
    for (auto& t : panels.PopupTexts())
      if (t.rfind(Texte(m, 1), 0) == 0) return true;
    return false;
  }
  // A run refused by the firmware check: nothing erased or programmed, the preparation
  // undone, no restart, the refusal said and recorded.
  void ExpectRefusedBeforeAnyErase(Msg m, const char* outcome) {
    std::string cmds = SimFile("commands.log");
    EXPECT_EQ(cmds.find("boot -e"), std::string::npos) << cmds;
    EXPECT_EQ(cmds.find("m16flsh"), std::string::npos) << cmds;
    EXPECT_EQ(cmds.find("shutdown -r"), std::string::npos) << cmds;
    EXPECT_NE(cmds.find("rm /etc/.no_mdbfsd\nrm /etc/.prod\nprod\n"), std::string::npos) << cmds;
    std::string chips = SimFile("chip.log");
    EXPECT_EQ(chips.find("M16C"), std::string::npos) << chips;
    EXPECT_EQ(chips.find("R8C"), std::string::npos) << chips;
    EXPECT_NE(SimState().find("marker.prod 0"), std::string::npos) << SimState();
    EXPECT_NE(SimState().find("marker.no_mdbfsd 0"), std::string::npos) << SimState();
    EXPECT_NE(SimState().find("production 1"), std::string::npos) << SimState();
    EXPECT_TRUE(PoppedWith(m));
    EXPECT_FALSE(Popped(Msg::OpStop));
    EXPECT_NE(Log().find(TextMode(std::string("ERROR : ") + Texte(m, 1))), std::string::npos);
    EXPECT_FALSE(panels.Dimmed(panels.mainPanel, MAIN_UPGRADE));
    Json r = Report();
    EXPECT_EQ(r["result"], "failed");
    EXPECT_EQ(r["outcome"], outcome);
    EXPECT_EQ(r["failure"]["step"], "firmware check") << r["failure"];
    EXPECT_TRUE(r["images"].empty()) << r["images"];
  }
  void ExpectCompletion() {
    std::string shown;
    for (auto& t : panels.PopupTexts()) shown += "[" + t + "]";
    EXPECT_TRUE(Popped(Msg::OpFin)) << shown;
    EXPECT_FALSE(Popped(Msg::OpStop));
    EXPECT_EQ(loader->st.shared.ending, RunEnding::Completed);
    EXPECT_TRUE(loader->st.shared.programEnds);
    EXPECT_EQ(panels.Label(panels.mainPanel, MAIN_PROGRESS), "100 %");
    EXPECT_EQ(panels.FillColor(panels.mainPanel, MAIN_PROGRESS), 0x00FF00u);
    EXPECT_NE(SimState().find("marker.prod 0"), std::string::npos);
    EXPECT_NE(SimState().find("marker.no_mdbfsd 0"), std::string::npos);
  }
  // Pages the loader programs for `mot`: those not all 0xFF once the ID code is in.
  int NonBlankPages(const std::string& mot, ChipKind isR8C) {
    std::vector<uint8_t> flash = ExpectedFlash(mot, isR8C);
    int pages = 0;
    for (size_t at = 0; at < flash.size(); at += 256)
      pages += !std::all_of(flash.begin() + at, flash.begin() + at + 256, [](uint8_t b) { return b == 0xFF; });
    return pages;
  }
};

// One whole run in a fixture of its own, so a test can compare or chain runs.
class UpdateRun : public Update {
 public:
  using Update::dir;
  using Update::Main;
  using Update::panels;
  using Update::Prepare;
  using Update::Status;
  using Update::Popped;
  using Update::sim;
  using Update::SimFile;
  void TestBody() override {}
};

}  // namespace velmar::test
