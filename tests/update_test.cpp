// The update and the clean-up end to end: the loader's code, the termios backend,
// velmar-sim over its pty, a scripted user answering popups and pressing the keys.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <sstream>

#include <thread>

#include "link/link.h"
#include "renesas/flash.h"
#include "support/update_fixture.h"
#include "upgrade/upgrade.h"

namespace velmar::test {
namespace {

TEST_F(Update, TypicalUpdateWritesStorageApplicationAndM16C) {
  EXPECT_EQ(Run({}, {"--serial", "12345", "--hardware", "7"}), 0);
  ExpectCompletion();
  // Serial >= 10000 means hardware 7: the VAA variant was staged and sent.
  EXPECT_EQ(SimFile("hdd.img"), Padded(Version("hddimg_k7294_DeEnEsFrIt_VAA.bin")));
  EXPECT_EQ(SimFile("hdc.img"), Padded(Version("k7294_at91m55800_flash_VAA.bin")));
  EXPECT_EQ(Chip("m16c.bin"), ExpectedFlash("zantor_mxt_stdln_VAA.mot", ChipKind::M16C));
  EXPECT_NE(SimState().find("btb.cont.r_int_cont 12"), std::string::npos);  // version 7: untouched
  for (int light : {MAIN_DATA_ERASE, MAIN_DATA_WRITE, MAIN_APPLI_ERASE, MAIN_APPLI_WRITE, MAIN_MEASURE_ERASE,
                    MAIN_MEASURE_WRITE})
    EXPECT_EQ(panels.Value(1, light), 1.0) << light;
  std::string log = Log();
  EXPECT_NE(log.find("boot -e /dev/hd/hdd\r\r\n"), std::string::npos);
  EXPECT_NE(log.find("check crc"), std::string::npos);
  EXPECT_NE(log.find("##### manual reboot #####"), std::string::npos);
  // Generic copies removed at exit.
  EXPECT_FALSE(FileExists(dir / "version/hddimg_K7294.bin"));

  // The record of what this instrument received.
  Json r = Report();
  EXPECT_EQ(r["run"], "update");
  EXPECT_EQ(r["result"], "completed");
  EXPECT_EQ(r["outcome"], "OpFin");
  EXPECT_EQ(r["port"], sim.node());
  EXPECT_EQ(r["instrument"]["serial_number"], 12345);
  EXPECT_EQ(r["instrument"]["hardware_version"], "7");
  EXPECT_EQ(r["instrument"]["m16c_firmware"], "Mk7294v02r00b02_2012-11-08_08h28m50s");
  EXPECT_TRUE(r["instrument"]["arm_firmware"].get<std::string>().rfind("Mk7294v", 0) == 0) << r["instrument"];
  EXPECT_EQ(r["steps"], Json::parse(R"({"data":true,"application":true,"m16c":true,"r8c":false,"bootloader":false})"));
  struct Sent {
    const char* file;
    const char* source;  // the variant it was staged from
    const char* target;
  };
  const Sent sent[] = {{"zantor_mxt_stdln.mot", "zantor_mxt_stdln_VAA.mot", "M16C"},
                       {"hddimg_K7294.bin", "hddimg_k7294_DeEnEsFrIt_VAA.bin", "/dev/hd/hdd"},
                       {"k7294_at91m55800_flash.bin", "k7294_at91m55800_flash_VAA.bin", "/dev/hd/hdc"}};
  ASSERT_EQ(r["images"].size(), std::size(sent)) << r["images"];
  for (size_t i = 0; i < std::size(sent); ++i) {
    const Json& im = r["images"][i];
    EXPECT_EQ(im["file"], sent[i].file);
    EXPECT_EQ(im["target"], sent[i].target);
    EXPECT_EQ(im["size"], Version(sent[i].source).size());
    EXPECT_EQ(im["sha256"], Sha256Sum(dir / ("version/" + std::string(sent[i].source))));
    EXPECT_EQ(im["completed"], true);
  }
  std::vector<std::string> phases;
  for (const Json& p : r["phases"]) {
    phases.push_back(p["name"]);
    EXPECT_EQ(p["result"], "done") << p;
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"preparation", "firmware check", "m16c", "data", "application", "check",
                                              "completion"}));
  ASSERT_FALSE(r["restarts"].empty());
  for (const Json& x : r["restarts"]) {
    if (!x["back"].is_null()) {
      EXPECT_EQ(x["back"], true) << x;
    }
  }
  EXPECT_TRUE(r["failure"].is_null());
}

TEST_F(Update, AllFourStepsProgramTheR8C) {
  EXPECT_EQ(Run({1, 1, 1, 1}, {"--serial", "12345"}), 0);
  ExpectCompletion();
  EXPECT_EQ(Chip("r8c.bin"), ExpectedFlash("R8C-K7294.mot", ChipKind::R8C));
}

TEST_F(Update, HardwareSixFromItsSerialGetsVaiAndTheCoefficients) {
  EXPECT_EQ(Run({0, 1, 1, 0}, {"--serial", "4321", "--hardware", "6"}), 0);
  ExpectCompletion();
  EXPECT_EQ(Chip("m16c.bin"), ExpectedFlash("zantor_mxt_stdln_VAI.mot", ChipKind::M16C));
  EXPECT_EQ(SimFile("hdc.img"), Padded(Version("k7294_at91m55800_flash_VAI.bin")));
  EXPECT_NE(SimState().find("btb.cont.r_int_cont 16"), std::string::npos);
  EXPECT_NE(SimState().find("btb.loop.ofst_zi_zs 8"), std::string::npos);
  EXPECT_EQ(loader->st.shared.nbMin, 16);
  EXPECT_EQ(loader->st.shared.nbMin2, 26);
}

TEST_F(Update, UnreadableSerialTakesTheIdentityProbe) {
  EXPECT_EQ(Run({0, 1, 1, 0}, {"--serial", "0", "--hardware", "6"}), 0);
  ExpectCompletion();
  EXPECT_NE(Log().find("m16lsh -r -f\r\r\n"), std::string::npos);
  EXPECT_EQ(loader->run().id.versM16C, 6);
}

// Two runs in one session, as a bench does them: run 1 on instrument A (hardware 7, serial
// 24101) is refused once A said its serial number (a corrupt R8C file); the technician mends
// the release and moves the cable to instrument B (hardware 6, a serial number that does not
// read). Run 2 knows nothing of A: B's hardware comes from B, B gets its own variant, and the
// log holds both runs in order.
TEST_F(Update, TheNextRunKnowsNothingOfTheLastInstrumentAndIsLogged) {
  Prepare({0, 1, 1, 1}, {"--serial", "24101", "--hardware", "7"});
  const std::string r8c = Version("R8C-K7294.mot");
  WriteFile(dir / "version/R8C-K7294.mot", "S9030000FC\r\n");  // no data for the chip
  VirtualInstrument b;
  std::string error;
  ASSERT_TRUE(b.Start(BuildDir() + "/velmar-sim", dir / "simB", {"--serial", "0", "--hardware", "6"}, &error)) << error;

  auto result = std::async(std::launch::async, [this] { return LoaderMain(*loader); });
  auto waitForRunEnd = [&](int runs) {
    auto deadline = std::chrono::steady_clock::now() + Limit(90);
    for (;;) {
      const RunReport::Glance g = loader->LastRun()->report.Look();
      if (panels.Popups().size() >= static_cast<size_t>(runs) && g.hasRun && !g.active && !loader->workerRunning) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };
  panels.PostCommit(panels.mainPanel, MAIN_UPGRADE);
  ASSERT_TRUE(waitForRunEnd(1)) << "run 1 did not end";
  const std::string run1 = loader->LastRun()->report.RunId();
  // What a station's thread may hold while the next run begins: the first run, whole.
  const std::shared_ptr<const RunSession> first = loader->LastRun();
  EXPECT_TRUE(PoppedWith(Msg::ImageRefusee));
  EXPECT_NE(Status().find("24101"), std::string::npos);

  WriteFile(dir / "version/R8C-K7294.mot", r8c);
  devices->Plug({{"Velmar K7294", b.node()}});
  loader->pressKeys = [&b](Keys k) { b.PressKeys(static_cast<int>(k)); };
  const size_t popupsBefore = panels.Popups().size();
  panels.PostCommit(panels.mainPanel, MAIN_UPGRADE);
  ASSERT_TRUE(waitForRunEnd(static_cast<int>(popupsBefore) + 1)) << "run 2 did not end";
  const bool completed = Popped(Msg::OpFin);
  if (!completed) panels.PostClose(panels.mainPanel);
  EXPECT_EQ(result.get(), 0);
  b.Stop();
  sim.Stop();

  EXPECT_TRUE(completed);
  EXPECT_EQ(Status().find("24101"), std::string::npos) << Status();
  Json r = Report();
  EXPECT_EQ(r["result"], "completed");
  EXPECT_TRUE(r["instrument"]["serial_number"].is_null()) << r["instrument"];
  EXPECT_EQ(r["instrument"]["hardware_version"], "6");
  const std::string bFlash = ReadFile(dir / "simB/m16c.bin");
  EXPECT_TRUE(std::vector<uint8_t>(bFlash.begin(), bFlash.end()) == ExpectedFlash("zantor_mxt_stdln_VAI.mot", ChipKind::M16C));
  EXPECT_EQ(ReadFile(dir / "simB/hdc.img"), Padded(Version("k7294_at91m55800_flash_VAI.bin")));
  // A's instrument got nothing but the preparation and its undoing.
  EXPECT_EQ(SimFile("commands.log").find("boot -e"), std::string::npos);
  // One log, both runs in order, the second under a line naming it.
  const std::string log = Log();
  const size_t refusal = log.find(TextMode(std::string("ERROR : ") + Texte(Msg::ImageRefusee, 1)));
  const std::string run2 = loader->LastRun()->report.RunId();
  const size_t second = log.find("update " + run2);
  ASSERT_NE(refusal, std::string::npos) << log;
  ASSERT_NE(second, std::string::npos) << log;
  EXPECT_LT(refusal, second);
  EXPECT_NE(log.find("m16lsh -r -f", second), std::string::npos);  // B's identity, from B
  EXPECT_NE(log.find("boot -e /dev/hd/hdc", second), std::string::npos);
  EXPECT_NE(run2, run1);
  // Each run was a session of its own; the first, still held, says only its own instrument.
  EXPECT_NE(loader->LastRun(), first);
  EXPECT_EQ(first->report.RunId(), run1);
  EXPECT_EQ(first->id.NumSerie, 24101);
  EXPECT_EQ(first->report.Serial(), 24101);
  EXPECT_EQ(loader->LastRun()->id.NumSerie, 0);
  EXPECT_EQ(first->report.Look().result, "failed");
  EXPECT_EQ(loader->LastRun()->report.Look().result, "completed");
}

// A log that cannot be opened is said: in the status box, on stderr and in the report.
TEST(LogOpen, ALogThatCannotBeOpenedOrWrittenIsSaid) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
  };
  const Case cases[] = {
      {"AFolderInItsPlace", [](const std::string& path) { std::filesystem::create_directory(path); }},
      {"AFullDisk", [](const std::string& path) { std::filesystem::create_symlink("/dev/full", path); }},
  };
  for (const Case& c : cases) {
    UpdateRun run;
    run.Prepare({0, 1, 1, 0}, {});
    c.make(run.dir / "Velmar.log");
    std::stringstream err;
    std::streambuf* old = std::cerr.rdbuf(err.rdbuf());
    run.Main(MAIN_CLEANUP);
    std::cerr.rdbuf(old);
    const std::string said = Texte(Msg::LogNonEcrit, 1);
    EXPECT_NE(run.Status().find(said), std::string::npos) << c.name << ": " << run.Status();
    EXPECT_NE(err.str().find(said), std::string::npos) << c.name << ": " << err.str();
    Json r = ReadReport(run.dir / "Velmar-report.json");
    EXPECT_FALSE(r["log_error"].is_null()) << c.name;
    EXPECT_EQ(r["result"], "completed") << c.name;  // the run itself went on
  }
}

// Chips paced by their own status register, where the technician chooses it: every page is
// judged as it is programmed, and a chip that is slow, drops a request while busy, answers
// it busy or answers it late is waited for and never misread.
struct PacingCase {
  const char* name;
  friend void PrintTo(const PacingCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> simArgs;
  int failingPage;  // the page frame the chip refuses (0: none)
};

class StatusPacing : public Update, public ::testing::WithParamInterface<PacingCase> {};

TEST_P(StatusPacing, EveryPageIsJudgedAndNoAnswerIsMisread) {
  const PacingCase& c = GetParam();
  std::vector<std::string> args = {"--serial", "12345", "--hardware", "7"};
  args.insert(args.end(), c.simArgs.begin(), c.simArgs.end());
  Prepare({0, 0, 1, 0}, args);
  loader->pacingGiven = Pacing::Status;
  Main();
  Json r = Report();
  EXPECT_EQ(r["chip_pacing"], "status");
  EXPECT_NE(Log().find("velmar-loader: the chips are paced by their status register"), std::string::npos);
  const std::string chips = SimFile("chip.log");
  // The chip was asked, not waited for blindly.
  EXPECT_NE(chips.find("M16C read-status"), std::string::npos);
  if (!c.failingPage) {
    ExpectCompletion();
    EXPECT_EQ(Chip("m16c.bin"), ExpectedFlash("zantor_mxt_stdln_VAA.mot", ChipKind::M16C));
    return;
  }
  ExpectFailureExit();
  // Stopped at that page: nothing programmed after it.
  size_t programs = 0;
  for (size_t at = chips.find("M16C program "); at != std::string::npos; at = chips.find("M16C program ", at + 1)) ++programs;
  EXPECT_EQ(programs, static_cast<size_t>(c.failingPage)) << chips;
  const std::string reason = r["failure"].value("reason", "");
  EXPECT_NE(reason.find("M16C status register after the page at 0x"), std::string::npos) << r["failure"];
  EXPECT_NE(reason.find("program error"), std::string::npos) << r["failure"];
  EXPECT_EQ(r["failure"]["step"], "m16c");
}

INSTANTIATE_TEST_SUITE_P(
    Chips, StatusPacing,
    ::testing::Values(PacingCase{"Sound", {}, 0},
                      // Busier than the fixed wait after a page (0.11 s): status pacing waits for it.
                      PacingCase{"SlowChip", {"--chip-page-time", "0.4"}, 0},
                      PacingCase{"AnswersBusyWhileBusy", {"--chip-page-time", "0.2", "--fault", "chip-answers-busy"}, 0},
                      PacingCase{"AnswersLate", {"--chip-page-time", "0.2", "--fault", "chip-answers-late"}, 0},
                      PacingCase{"FailsItsThirdPage", {"--fault", "chip-program-error=3"}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Update, BlankIdentityOnHardwareSevenRunsTheSecondPass) {
  // Serial below 10000 and unlisted reads as 6 until the blank identity says otherwise.
  EXPECT_EQ(Run({0, 1, 1, 0}, {"--serial", "4321", "--hardware", "7", "--fault", "blank-m16c=1"}), 0);
  ExpectCompletion();
  EXPECT_EQ(loader->st.shared.nbMin2, loader->st.shared.nbMin + 15);
  EXPECT_EQ(Chip("m16c.bin"), ExpectedFlash("zantor_mxt_stdln_VAA.mot", ChipKind::M16C));
  std::string cmds = SimFile("commands.log");
  size_t first = cmds.find("m16c/m16flsh /dev/ttys1 M16C");
  EXPECT_NE(cmds.find("m16c/m16flsh /dev/ttys1 M16C", first + 1), std::string::npos);
}

struct BootCase {
  const char* name;
  friend void PrintTo(const BootCase& c, std::ostream* os) { *os << c.name; }
  std::vector<int> answers;  // the two confirmations
  const char* fault;         // set on the instrument once the worker asks ("" none)
  bool cancelled;
  bool bootloaderWritten;
};

class BootloaderMode : public Update, public ::testing::WithParamInterface<BootCase> {};

TEST_P(BootloaderMode, Confirmations) {
  const BootCase& c = GetParam();
  for (int a : c.answers) panels.genericAnswers.push_back(a);
  bool faultSet = false;
  panels.onGeneric = [&](const std::string&) {
    if (*c.fault && !faultSet) faultSet = sim.Control(std::string("fault ") + c.fault);
  };
  Steps steps;
  steps.boot = true;
  Run(steps, {});
  if (c.cancelled) {
    EXPECT_NE(loader->st.shared.ending, RunEnding::Completed);
    EXPECT_FALSE(panels.Dimmed(1, MAIN_UPGRADE));
    EXPECT_EQ(panels.Label(1, MAIN_BOOT_LED), "Boot : Off");
    EXPECT_FALSE(panels.TimerEnabled(1, MAIN_TIMER));
    // The preparation, then what undoes it: the instrument is as it was.
    EXPECT_EQ(SimFile("commands.log"),
              "\ntouch /etc/.no_mdbfsd\ntouch /etc/.prod\nunprod\nbtb -f /usr/share/btb/.fsetup snum.val\n"
              "rm /etc/.no_mdbfsd\nrm /etc/.prod\nprod\n");
    EXPECT_NE(SimState().find("marker.prod 0"), std::string::npos) << SimState();
    EXPECT_NE(SimState().find("marker.no_mdbfsd 0"), std::string::npos) << SimState();
    EXPECT_NE(SimState().find("production 1"), std::string::npos) << SimState();
    EXPECT_NE(Log().find("rm /etc/.prod\r\r\n"), std::string::npos);
    Json r = Report();
    EXPECT_EQ(r["result"], "cancelled");
    EXPECT_EQ(r["outcome"], "AvertUtilBoot");
    EXPECT_EQ(r["steps"]["bootloader"], true);
    return;
  }
  if (*c.fault) {
    EXPECT_GE(panels.nextWaits, 1);  // the restart popup came up
  }
  ExpectCompletion();
  std::string hdb = SimFile("hdb.img");
  if (c.bootloaderWritten) {
    EXPECT_EQ(hdb, Padded(Version("zantor_bootloader.bin")));
  } else {
    EXPECT_NE(hdb, Padded(Version("zantor_bootloader.bin")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boot, BootloaderMode,
    ::testing::Values(BootCase{"FirstNoCancels", {2}, "", true, false},
                      BootCase{"YesThenNoCompletesWithoutWriting", {1, 2}, "", false, false},
                      BootCase{"YesYesWritesTheBootloader", {1, 1}, "", false, true},
                      BootCase{"ProductionModeFailingUntilARestart", {1, 1}, "prod-fails-until-restart", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Field conditions ---------------------------------------------------------------

struct Scenario {
  const char* name;
  friend void PrintTo(const Scenario& c, std::ostream* os) { *os << c.name; }
  Steps steps;
  std::vector<std::string> simArgs;
  std::vector<int> answers;  // generic popups, in order
  int button;
};

struct Outcome {
  std::string commands, state, m16c, r8c, hdb, hdc, hdd;
  std::vector<std::string> popups;
};

// One whole run in a fixture of its own, so a test can compare two runs.
class OneRun : public UpdateRun {
 public:
  Outcome Go(const Scenario& sc, int nulEvery) {
    std::vector<std::string> args = sc.simArgs;
    if (nulEvery) args.insert(args.end(), {"--nul-every", std::to_string(nulEvery)});
    panels.genericAnswers.assign(sc.answers.begin(), sc.answers.end());
    Run(sc.steps, args, sc.button);
    Outcome o{SimFile("commands.log"), SimState(), SimFile("m16c.bin"), SimFile("r8c.bin"),
              SimFile("hdb.img"),      SimFile("hdc.img"), SimFile("hdd.img"), {}};
    for (auto& p : panels.Popups()) o.popups.push_back(p.title + ": " + p.text);
    return o;
  }
};

class NulsInTheOutput : public ::testing::TestWithParam<std::tuple<Scenario, int>> {};

// NULs anywhere in the instrument's output change nothing: the same commands, the same
// instrument and chips, the same popups.
TEST_P(NulsInTheOutput, ChangeNothing) {
  const auto& [sc, nulEvery] = GetParam();
  Outcome clean, noisy;
  {
    OneRun run;
    clean = run.Go(sc, 0);
  }
  {
    OneRun run;
    noisy = run.Go(sc, nulEvery);
  }
  EXPECT_EQ(noisy.commands, clean.commands);
  EXPECT_EQ(noisy.state, clean.state);
  EXPECT_TRUE(noisy.m16c == clean.m16c);
  EXPECT_TRUE(noisy.r8c == clean.r8c);
  EXPECT_TRUE(noisy.hdb == clean.hdb);
  EXPECT_TRUE(noisy.hdc == clean.hdc);
  EXPECT_TRUE(noisy.hdd == clean.hdd);
  EXPECT_EQ(noisy.popups, clean.popups);
}

INSTANTIATE_TEST_SUITE_P(
    Field, NulsInTheOutput,
    ::testing::Combine(
        ::testing::Values(
            Scenario{"HardwareSevenAllSteps", {1, 1, 1, 1}, {"--serial", "12345", "--hardware", "7"}, {}, MAIN_UPGRADE},
            Scenario{"HardwareSixWithR8C", {0, 1, 1, 1}, {"--serial", "4321", "--hardware", "6"}, {}, MAIN_UPGRADE},
            Scenario{"Bootloader", {0, 0, 0, 0, true}, {}, {1, 1}, MAIN_UPGRADE},
            Scenario{"CleanUp", {}, {}, {}, MAIN_CLEANUP}),
        ::testing::Values(1, 3, 7)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "NulAfterEvery" + std::to_string(std::get<1>(info.param));
    });

struct RestartCase {
  const char* name;
  friend void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }
  bool dollar;       // the prompt ends in '$'
  bool keysBeforeNext;  // pressed while the popup is up, as on a real instrument
};

class CompletionRestart : public Update, public ::testing::WithParamInterface<RestartCase> {};

// The completion's own prompt must not pass for a restart: one restart, asked once.
TEST_P(CompletionRestart, AsksOnce) {
  const RestartCase& c = GetParam();
  int threeKeyPopups = 0;
  std::vector<std::string> args = {"--serial", "12345"};
  if (!c.dollar) args.push_back("--no-dollar");
  Prepare({0, 1, 1, 0}, args);
  if (c.keysBeforeNext) {
    loader->pressKeys = nullptr;
    panels.onNext = [&](int, const std::string& text) {
      if (text == Texte(Msg::Instruc, 1)) ++threeKeyPopups;
      sim.PressKeys(text == Texte(Msg::Instruc, 1) ? 3 : 4);  // answered once the prompt is out
      return true;
    };
  } else {
    panels.onNext = [&](int, const std::string& text) {
      if (text == Texte(Msg::Instruc, 1)) ++threeKeyPopups;
      return true;
    };
  }
  EXPECT_EQ(Main(), 0);
  ExpectCompletion();
  EXPECT_EQ(threeKeyPopups, 1);
  EXPECT_EQ(std::count(keysPressed.begin(), keysPressed.end(), 3), c.keysBeforeNext ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Field, CompletionRestart,
                         ::testing::Values(RestartCase{"KeysAtNext", true, false},
                                           RestartCase{"KeysBeforeNext", true, true},
                                           RestartCase{"KeysAtNextNoDollar", false, false},
                                           RestartCase{"KeysBeforeNextNoDollar", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bootloader mode with the cable pulled: "prod" can never work, and the loop must end.
TEST_F(Update, PulledCableEndsTheProductionModeLoop) {
  Steps steps;
  steps.boot = true;
  Prepare(steps, {});
  panels.genericAnswers = {1, 1};
  bool faultSet = false;
  panels.onGeneric = [&](const std::string&) {  // once the worker runs
    if (!faultSet) faultSet = sim.Control("fault prod-fails-until-restart");
  };
  int restartPopups = 0;
  panels.onNext = [&](int, const std::string& text) {
    if (text == Texte(Msg::Instruc3, 1) && ++restartPopups == 1) sim.Control("pull");
    return true;
  };
  auto start = std::chrono::steady_clock::now();
  Main();
  EXPECT_TRUE(faultSet);
  EXPECT_EQ(restartPopups, 1);  // no second popup for a line that is gone
  EXPECT_LT(std::chrono::steady_clock::now() - start, Limit(60));
  EXPECT_TRUE(Popped(Msg::OpStop));
  EXPECT_EQ(loader->st.shared.portCom, 0);
  EXPECT_NE(Log().find("shutdown -r\r\r\n"), std::string::npos);
}

// A preparation that fails half-way is undone before the port is given up.
TEST_F(Update, FailedPreparationIsUndone) {
  Run({0, 1, 1, 0}, {"--fault", "no-prompt-after=unprod"});
  EXPECT_TRUE(Popped(Msg::AucunCOM));
  std::string cmds = SimFile("commands.log");
  EXPECT_NE(cmds.find("unprod\nrm /etc/.no_mdbfsd\nrm /etc/.prod\nprod\n"), std::string::npos) << cmds;
  EXPECT_NE(SimState().find("marker.prod 0"), std::string::npos) << SimState();
  EXPECT_NE(SimState().find("marker.no_mdbfsd 0"), std::string::npos) << SimState();
  EXPECT_NE(SimState().find("production 1"), std::string::npos) << SimState();
}

struct FailureCase {
  const char* name;
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
  Steps steps;
  std::vector<std::string> simArgs;
  Msg ownMessage;  // shown before OpStop; OpStop itself when none
  // What the run report says of it: the step, a piece of the reason, the command.
  const char* step;
  const char* reason;
  const char* command;
  const char* statusRegister;  // "" none
  // The start of the instrument's own words for it (the ledger's failure_cause); "" none.
  const char* cause = "";
};

class FailureExit : public Update, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureExit, EndsWithMarkersRemovedAndARestart) {
  const FailureCase& c = GetParam();
  Run(c.steps, c.simArgs);
  ExpectFailureExit();
  Json r = Report();
  EXPECT_EQ(r["result"], "failed");
  EXPECT_EQ(r["outcome"], "OpStop");
  const Json& f = r["failure"];
  ASSERT_TRUE(f.is_object()) << r.dump(2);
  EXPECT_EQ(f["step"], c.step);
  EXPECT_NE(f.value("reason", "").find(c.reason), std::string::npos) << f;
  EXPECT_EQ(f["command"], c.command);
  if (*c.statusRegister) {
    EXPECT_EQ(f["status_register"], c.statusRegister);
  } else {
    EXPECT_TRUE(f["status_register"].is_null()) << f;
  }
  EXPECT_EQ(r["phases"].back()["name"], c.step);
  EXPECT_EQ(r["phases"].back()["result"], "failed");
  // The ledger's end line says the same, with each phase's seconds.
  Json end;
  const std::string ledger = ReadFile(dir / "Velmar-history.jsonl");
  for (size_t at = 0, nl; (nl = ledger.find('\n', at)) != std::string::npos; at = nl + 1)
    if (Json j = Json::parse(ledger.substr(at, nl - at)); j["event"] == "end") end = j;
  EXPECT_EQ(end["failure_step"], c.step) << end;
  EXPECT_EQ(end["failure_reason"], f["reason"]) << end;
  if (*c.cause) {
    EXPECT_EQ(end["failure_cause"].get<std::string>().rfind(c.cause, 0), 0u) << end;
    EXPECT_EQ(f["cause"], end["failure_cause"]);
  } else {
    EXPECT_TRUE(end["failure_cause"].is_null()) << end;
  }
  ASSERT_EQ(end["phases"].size(), r["phases"].size()) << end;
  for (size_t i = 0; i < end["phases"].size(); ++i) {
    EXPECT_EQ(end["phases"][i]["name"], r["phases"][i]["name"]);
    EXPECT_TRUE(end["phases"][i]["seconds"].is_number() && end["phases"][i]["seconds"].get<double>() >= 0) << end["phases"][i];
  }
  if (c.ownMessage != Msg::OpStop) {
    EXPECT_TRUE(Popped(c.ownMessage));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailureExit,
    ::testing::Values(
        FailureCase{"EraseWithoutOk", {1, 1, 1, 0}, {"--fault", "erase-no-ok"}, Msg::OpStop, "data",
                    "erase of /dev/hd/hdd did not answer \"ok\"", "boot -e /dev/hd/hdd", ""},
        FailureCase{"XmodemCancelled", {1, 1, 1, 0}, {"--fault", "can-at-block=3"}, Msg::OpStop, "data",
                    "the receiver cancelled", "xmodem -r -k /xm", ""},
        FailureCase{"MissingPrompt", {0, 1, 1, 0}, {"--fault", "no-prompt-after=mkfifo"}, Msg::OpStop,
                    "application", "no prompt or an unexpected answer after \"mkfifo /xm\"", "mkfifo /xm", ""},
        FailureCase{"WrongTag", {0, 1, 1, 0}, {"--fault", "wrong-tag"}, Msg::OpStop, "m16c",
                    "another firmware than Mk7294v02r00b02", "cat /var/.idm16c", ""},
        FailureCase{"FirstCoefficientWrong", {0, 1, 1, 0}, {"--serial", "4321", "--fault", "coeff1-wrong"},
                    Msg::ErreurCoeff1, "m16c", "cont.r_int_cont reads back 17, not 16", "btb cont.r_int_cont", ""},
        FailureCase{"SecondCoefficientWrong", {0, 1, 1, 0}, {"--serial", "4321", "--fault", "coeff2-wrong"},
                    Msg::ErreurCoeff2, "m16c", "loop.ofst_zi_zs reads back 9, not 8", "btb loop.ofst_zi_zs", ""},
        FailureCase{"R8CWrongTwice", {0, 1, 1, 1}, {"--fault", "r8c-wrong-always"}, Msg::OpStop, "r8c",
                    "R8C reports version 28, not 27", "btb -f /usr/share/btb/.fr8c r8c_res.version", ""},
        FailureCase{"RestartFailingTwice", {0, 1, 1, 0}, {"--fault", "no-boot-prompt"}, Msg::OpStop, "m16c",
                    "did not come back after two", "manual restart, waiting for zantor#2", ""},
        // A broken transfer leaves the receiver running: it is stopped before the exit's
        // commands, which would otherwise be swallowed as blocks.
        FailureCase{"ElevenNaks", {1, 1, 1, 0}, {"--fault", "nak-block=2:11"}, Msg::OpStop, "data",
                    "refused ten times (NAK)", "xmodem -r -k /xm", ""},
        FailureCase{"NoStartRequest", {0, 1, 1, 0}, {"--fault", "no-c"}, Msg::OpStop, "application",
                    "no start request", "xmodem -r -k /xm", ""},
        FailureCase{"GarbageAnswer", {1, 1, 1, 0}, {"--fault", "garbage-at-block=2"}, Msg::OpStop, "data",
                    "neither ACK, NAK nor CAN", "xmodem -r -k /xm", ""},
        // "ok" must be a word of its own, and not "not ok".
        FailureCase{"ReportSaysNotOk", {1, 1, 1, 0}, {"--fault", "report-not-ok"}, Msg::OpStop, "data",
                    "XMODEM transfer to /dev/hd/hdd: the instrument received the image corrupt",
                    "xmodem -r -k /xm", "", "boot: check crc 0x"},
        FailureCase{"ReportWithoutOk", {1, 1, 1, 0}, {"--fault", "report-no-ok"}, Msg::OpStop, "data",
                    "no end report", "xmodem -r -k /xm", ""},
        FailureCase{"EraseSaysBroken", {1, 1, 1, 0}, {"--fault", "erase-broken"}, Msg::OpStop, "data",
                    "did not answer \"ok\"", "boot -e /dev/hd/hdd", ""},
        // The chip's status register is read after the erase and after the last page.
        FailureCase{"ChipEraseError", {0, 1, 1, 0}, {"--fault", "chip-erase-error"}, Msg::OpStop, "m16c",
                    "M16C status register after erase: erase error", "read status register", "0xA000"},
        FailureCase{"ChipProgramError", {0, 1, 1, 0}, {"--fault", "chip-program-error"}, Msg::OpStop, "m16c",
                    "M16C status register after programming: program error", "read status register", "0x9000"}),
    [](const auto& info) { return std::string(info.param.name); });

// A receiver that found the image corrupt is said so, in its own words, where the technician
// looks (the status box, the log): it is no receiver that stayed silent.
TEST_F(Update, ImageReceivedCorruptIsSaidWithTheReceiversWords) {
  Run({1, 1, 1, 0}, {"--fault", "report-not-ok"});
  ExpectFailureExit();
  const std::string said = std::string(Texte(Msg::ImageReceivedCorrupt, 1)) + " /dev/hd/hdd (boot: check crc 0x";
  EXPECT_NE(Log().find(TextMode(said)), std::string::npos) << Log();
  EXPECT_NE(Status().find(said), std::string::npos) << Status();
  EXPECT_EQ(Log().find("no start request"), std::string::npos);
  EXPECT_EQ(Report()["failure"].value("reason", "").find("no start request"), std::string::npos);
}

// A page frame cut short leaves the chip waiting for bytes: the status read after the
// last page gets no reply, and the chip's wrong image never ends in "Done".
TEST_F(Update, ChipThatLostBytesOfItsLastPageEndsInTheFailureExit) {
  Prepare({0, 1, 1, 0}, {"--serial", "12345"});
  int pages = NonBlankPages("zantor_mxt_stdln_VAA.mot", ChipKind::M16C);
  ASSERT_GT(pages, 1);
  ASSERT_TRUE(sim.Control("fault chip-lose-page=" + std::to_string(pages)));
  Main();
  ExpectFailureExit();
  EXPECT_FALSE(Popped(Msg::OpFin));
  EXPECT_NE(Log().find("M16C status register after programming: no reply"), std::string::npos);
  EXPECT_NE(SimFile("chip.log").find("lost"), std::string::npos);
}

// After a chip's last page its programmed pages are read back: a page that reached the chip
// other than the image ends in the failure exit, whatever the pacing, naming the chip, the
// page and the bytes; a chip that does not answer page reads is said unverified and the run
// goes on; a chip that read back as written is said verified.
struct ReadBackCase {
  const char* name;
  friend void PrintTo(const ReadBackCase& c, std::ostream* os) { *os << c.name; }
  Steps steps;
  Pacing pacing;
  std::vector<std::string> simArgs;
  ChipKind chip;
  const char* readBack;  // what the report says of it: "equal", "differs", "not answered"
  int differingPage;     // with "differs": the programmed page (1 the first) that differs
};

class ReadBackAfterProgramming : public Update, public ::testing::WithParamInterface<ReadBackCase> {
 protected:
  // The ledger's end line of the (one) run.
  Json LedgerEnd() {
    const std::string text = ReadFile(dir / "Velmar-history.jsonl");
    Json end;
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
      Json j = Json::parse(text.substr(at, nl - at));
      if (j["event"] == "end") end = j;
    }
    return end;
  }
  // The device address of the nth page the loader programs from `mot`.
  int ProgrammedPage(const std::string& mot, ChipKind chip, int nth) {
    const std::vector<uint8_t> flash = ExpectedFlash(mot, chip);
    for (size_t at = 0; at < flash.size(); at += kPageSize)
      if (!std::all_of(flash.begin() + at, flash.begin() + at + kPageSize, [](uint8_t b) { return b == 0xFF; }) && --nth == 0)
        return static_cast<int>(ImageOf(chip).base + at);
    return -1;
  }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_P(ReadBackAfterProgramming, SaysWhatWasVerified) {
  const ReadBackCase& c = GetParam();
  const std::string chip = ChipName(c.chip);
  const std::string mot = c.chip == ChipKind::R8C ? "R8C-K7294.mot" : "zantor_mxt_stdln_VAA.mot";
  std::vector<std::string> args = {"--serial", "12345", "--hardware", "7"};
  args.insert(args.end(), c.simArgs.begin(), c.simArgs.end());
  Prepare(c.steps, args);
  loader->pacingGiven = c.pacing;
  Main();
  Json r = Report();
  Json& said = r["chips"][chip];
  ASSERT_TRUE(said.is_object()) << r["chips"] << r["failure"];
  EXPECT_EQ(said["read_back"], c.readBack) << said;
  EXPECT_EQ(said["verified"], std::string(c.readBack) == "equal") << said;
  Json end = LedgerEnd();
  EXPECT_EQ(end["chips"][chip]["verified"], said["verified"]) << end;
  const std::string chips = SimFile("chip.log");
  const int pages = NonBlankPages(mot, c.chip);

  if (std::string(c.readBack) == "differs") {
    ExpectFailureExit();
    EXPECT_EQ(LedgerLines("erase", chip), 1);
    EXPECT_EQ(LedgerLines("written", chip), 0) << "a chip that differs is not written whole";
    char page[16];
    std::snprintf(page, sizeof page, "0x%05X", ProgrammedPage(mot, c.chip, c.differingPage));
    const std::string reason = r["failure"].value("reason", "");
    EXPECT_NE(reason.find("the " + chip + "'s page at " + page + " reads back other than the image"), std::string::npos)
        << reason;
    EXPECT_EQ(r["failure"]["step"], c.chip == ChipKind::R8C ? "r8c" : "m16c");
    EXPECT_EQ(r["failure"]["command"], std::string("read page ") + page);
    EXPECT_EQ(end["failure_reason"], reason);
    // The technician reads which chip and page, not only "Transfer interrupted".
    EXPECT_NE(Status().find(chip + ": the page at " + page + " reads back with"), std::string::npos) << Status();
    const Json& d = said["difference"];
    EXPECT_EQ(d["page"], page);
    // The frame lost its last 16 bytes: what the chip holds there is what came after.
    EXPECT_GE(d["differing_bytes"].get<int>(), 1);
    EXPECT_LE(d["differing_bytes"].get<int>(), 16);
    ASSERT_FALSE(d["bytes"].empty());
    for (const Json& b : d["bytes"]) {
      EXPECT_GE(b["offset"].get<int>(), kPageSize - 16) << b;
      EXPECT_NE(b["expected"], b["read"]) << b;
    }
    // Read up to the page that differs, no further (the chip log cannot tell: the rest of
    // the frame after the lost bytes reached the chip as commands, page reads among them).
    EXPECT_EQ(said["pages_read"], c.differingPage);
    for (const Json& im : r["images"])
      if (im["target"] == chip) EXPECT_EQ(im["completed"], false) << im;
    return;
  }
  ExpectCompletion();
  EXPECT_EQ(Chip(c.chip == ChipKind::R8C ? "r8c.bin" : "m16c.bin"), ExpectedFlash(mot, c.chip));
  EXPECT_EQ(LedgerLines("written", chip), 1);
  if (std::string(c.readBack) == "equal") {
    EXPECT_EQ(said["pages_read"], pages);
    EXPECT_EQ(Count(chips, chip + " read 0x"), pages) << chips;
    EXPECT_NE(Log().find(chip + ": " + std::to_string(pages) + " pages read back as written"), std::string::npos);
    EXPECT_EQ(Status().find(Texte(Msg::ChipNotVerified, 1)), std::string::npos);
  } else {
    // One refused read is enough: nothing more is asked, and the run claims nothing.
    EXPECT_EQ(said["pages_read"], 0);
    EXPECT_EQ(Count(chips, chip + " read refused"), 1) << chips;
    EXPECT_NE(Status().find(std::string(Texte(Msg::ChipNotVerified, 1)) + " " + chip), std::string::npos) << Status();
    EXPECT_NE(Log().find(chip + ": no answer to the page read at"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Chips, ReadBackAfterProgramming,
    ::testing::Values(
        ReadBackCase{"AsWritten", {0, 0, 1, 0}, Pacing::Fixed, {}, ChipKind::M16C, "equal", 0},
        ReadBackCase{"AsWrittenStatusPacing", {0, 0, 1, 0}, Pacing::Status, {}, ChipKind::M16C, "equal", 0},
        // The fifth page frame lost its last 16 bytes: with fixed waits the chip takes the next
        // frame's first bytes for them, with status pacing the status requests.
        ReadBackCase{"LostBytes", {0, 0, 1, 0}, Pacing::Fixed, {"--fault", "chip-lose-page=5"}, ChipKind::M16C, "differs", 5},
        ReadBackCase{"LostBytesStatusPacing", {0, 0, 1, 0}, Pacing::Status, {"--fault", "chip-lose-page=5"}, ChipKind::M16C,
                     "differs", 5},
        // (With fixed waits the R8C's status register already says a program error here.)
        ReadBackCase{"R8CLostBytesStatusPacing", {0, 0, 1, 1}, Pacing::Status,
                     {"--fault-on", "m16c/m16flsh /dev/ttys2 R8C|chip-lose-page=2"}, ChipKind::R8C, "differs", 2},
        ReadBackCase{"RefusesPageReads", {0, 0, 1, 0}, Pacing::Fixed, {"--fault", "chip-refuse-read"}, ChipKind::M16C,
                     "not answered", 0},
        ReadBackCase{"RefusesPageReadsStatusPacing", {0, 0, 1, 0}, Pacing::Status, {"--fault", "chip-refuse-read"},
                     ChipKind::M16C, "not answered", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Update, R8CWrongOnceIsProgrammedOnceMore) {
  EXPECT_EQ(Run({0, 1, 1, 1}, {"--fault", "r8c-wrong-once"}), 0);
  ExpectCompletion();
  std::string cmds = SimFile("commands.log");
  size_t first = cmds.find("m16c/m16flsh /dev/ttys2 R8C");
  EXPECT_NE(cmds.find("m16c/m16flsh /dev/ttys2 R8C", first + 1), std::string::npos);
}

TEST_F(Update, CablePulledMidTransferEndsWithoutHanging) {
  Run({1, 1, 1, 0}, {"--fault", "pull-at-block=5"});
  EXPECT_TRUE(Popped(Msg::OpStop));
  EXPECT_EQ(loader->st.shared.portCom, 0);
  EXPECT_NE(loader->st.shared.ending, RunEnding::Completed);
  Json r = Report();
  EXPECT_EQ(r["result"], "failed");
  EXPECT_EQ(r["outcome"], "OpStop");
  EXPECT_EQ(r["failure"]["step"], "data");
  EXPECT_NE(r["failure"].value("reason", "").find("line to the instrument was lost"), std::string::npos) << r["failure"];
  // The storage image is on record as begun, not as sent.
  ASSERT_FALSE(r["images"].empty());
  EXPECT_EQ(r["images"].back()["target"], "/dev/hd/hdd");
  EXPECT_EQ(r["images"].back()["completed"], false);
}

// A cable pulled while a chip is bridged: no restart brings the line back, so none is
// asked for before the failure exit.
TEST_F(Update, CablePulledAtAChipAsksForNoRestart) {
  int restartPopups = 0;
  panels.onNext = [&](int, const std::string&) {
    ++restartPopups;
    return true;
  };
  Run({0, 1, 1, 0}, {"--fault-on", "m16c/m16flsh /dev/ttys1 M16C|pull"});
  EXPECT_EQ(restartPopups, 0);
  EXPECT_TRUE(Popped(Msg::OpStop));
  Json r = Report();
  EXPECT_EQ(r["failure"]["step"], "m16c");
  EXPECT_TRUE(r["restarts"].size() == 1u) << r["restarts"];  // the first start into the bootloader only
}

// The record says "running" from the run's start: a run that dies leaves no older record.
TEST_F(Update, ReportSaysRunningWhileTheRunGoesOn) {
  Prepare({0, 1, 1, 0}, {"--serial", "12345"});
  WriteFile(dir / "Velmar-report.json", R"({"result": "completed", "outcome": "OpFin"})");
  std::string during;
  panels.onNext = [&](int, const std::string&) {
    if (during.empty()) {
      Json r = Json::parse(ReadFile(dir / "Velmar-report.json"), nullptr, /*allow_exceptions=*/false);
      during = r.is_object() ? r.value("result", "not a record") : "not JSON";
    }
    return true;
  };
  EXPECT_EQ(Main(), 0);
  EXPECT_EQ(during, "running");
  EXPECT_EQ(Report()["result"], "completed");
}

// A log that can no longer be written is said where the technician looks, and recorded;
// what stands in its place is not moved.
struct LogNotWrittenCase {
  const char* name;
  friend void PrintTo(const LogNotWrittenCase& c, std::ostream* os) { *os << c.name; }
  // Puts something that takes no log in its place; false when this user cannot.
  std::function<bool(const std::string& log)> plant;
  const char* reason;  // the system's words
};

class LogNotWritten : public Update, public ::testing::WithParamInterface<LogNotWrittenCase> {};

TEST_P(LogNotWritten, IsSaid) {
  const LogNotWrittenCase& c = GetParam();
  Prepare({0, 1, 1, 0}, {"--serial", "12345"});
  if (!c.plant(dir / "Velmar.log")) GTEST_SKIP() << "only root makes a device node";
  const auto planted = std::filesystem::symlink_status(dir / "Velmar.log").type();
  EXPECT_EQ(Main(), 0);
  ExpectCompletion();
  EXPECT_NE(Status().find(Texte(Msg::LogNonEcrit, 1)), std::string::npos) << Status();
  EXPECT_NE(Report().value("log_error", "").find(c.reason), std::string::npos) << Report().dump();
  EXPECT_EQ(std::filesystem::symlink_status(dir / "Velmar.log").type(), planted);
  EXPECT_FALSE(std::filesystem::exists(dir / "Velmar.log.1"));
}

INSTANTIATE_TEST_SUITE_P(
    Update, LogNotWritten,
    ::testing::Values(
        // A full disk: a device that takes no byte.
        LogNotWrittenCase{"DiskFull",
                          [](const std::string& log) { return mknod(log.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0; },
                          "No space left on device"},
        // Planted in a folder others may write: the file it points at is never written.
        LogNotWrittenCase{"LinkInItsPlace",
                          [](const std::string& log) {
                            std::filesystem::create_symlink("/dev/full", log);
                            return true;
                          },
                          "Too many levels of symbolic links"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ChatterCase {
  const char* name;
  friend void PrintTo(const ChatterCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> simArgs;
  const char* step;
  const char* reason;
};

class Chattering : public Update, public ::testing::WithParamInterface<ChatterCase> {};

// A device that never stops talking ends in the failure exit, in bounded time, and the
// status box keeps only a tail of what it said.
TEST_P(Chattering, EndsInTheFailureExit) {
  const ChatterCase& c = GetParam();
  auto start = std::chrono::steady_clock::now();
  Run({1, 1, 1, 0}, c.simArgs);
  EXPECT_LT(std::chrono::steady_clock::now() - start, Limit(60));
  EXPECT_TRUE(Popped(Msg::OpStop));
  EXPECT_EQ(loader->st.shared.portCom, 0);
  Json r = Report();
  EXPECT_EQ(r["failure"]["step"], c.step) << r["failure"];
  EXPECT_NE(r["failure"].value("reason", "").find(c.reason), std::string::npos) << r["failure"];
  EXPECT_LE(Status().size(), kStatusBoxTail);
  EXPECT_NE(Log().find("noise from a device that never stops"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Field, Chattering,
    ::testing::Values(ChatterCase{"InADrain", {"--fault-on", "m16lsh -r -f|chatter"}, "m16c", "did not stop talking"},
                      ChatterCase{"BeforeTheFirstStartRequest",
                                  {"--fault-on", "xmodem -r -k|no-c", "--fault-on", "xmodem -r -k|chatter"}, "data",
                                  "no start request"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Update, CleanUpRemovesTheMarkersAndRestarts) {
  panels.genericAnswers.clear();
  EXPECT_EQ(Run({}, {}, MAIN_CLEANUP), 0);
  auto popups = panels.Popups();
  ASSERT_FALSE(popups.empty());
  EXPECT_EQ(popups.back().title, "Clean-up");
  EXPECT_EQ(popups.back().text, Texte(Msg::RepairFin, 1));
  EXPECT_EQ(SimFile("commands.log"), "\nrm /etc/.no_mdbfsd\nrm /etc/.prod\nshutdown -r\n");
  // Only the probe, the echoes and the dots reach the status box.
  EXPECT_EQ(Status(), "\r\nzantor#2$\n..........\nrm /etc/.no_mdbfsd\rrm /etc/.prod\rshutdown -r\r..................\n");
  Json r = Report();
  EXPECT_EQ(r["run"], "clean-up");
  EXPECT_EQ(r["result"], "completed");
  EXPECT_EQ(r["outcome"], "RepairFin");
  EXPECT_EQ(r["port"], sim.node());
  ASSERT_EQ(r["phases"].size(), 1u);
  EXPECT_EQ(r["phases"][0]["name"], "clean-up");
  EXPECT_TRUE(r["images"].empty());
}

TEST_F(Update, CleanUpWithBothRemovalsFailingStillRestarts) {
  EXPECT_EQ(Run({}, {"--fault", "no-prompt-after=rm /etc/"}, MAIN_CLEANUP), 0);
  EXPECT_EQ(panels.PopupTexts().back(), Texte(Msg::AucunCOM, 1));
  EXPECT_NE(SimFile("commands.log").find("shutdown -r"), std::string::npos);
  EXPECT_EQ(loader->st.shared.portCom, 0);
  Json r = Report();
  EXPECT_EQ(r["run"], "clean-up");
  EXPECT_EQ(r["result"], "failed");
  EXPECT_EQ(r["outcome"], "AucunCOM");
  EXPECT_EQ(r["failure"]["step"], "clean-up");
  EXPECT_EQ(r["failure"]["command"].get<std::string>().rfind("rm /etc/", 0), 0u) << r["failure"];
}

// --- Timer tick: no instrument needed ---------------------------------------------------

class Tick : public LoaderFixture {
 protected:
  void SetUp() override {
    loader->st.ui.panel1 = panels.LoadPanel(kResMainPanel);
    loader->st.ui.interv = 1.0;
    loader->st.cfg.langue = 1;
  }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) TimerTick(*loader);
  }
};

TEST_F(Tick, NoEstimateFreezesTheClockButTheWarningBlinks) {
  Ticks(3);
  EXPECT_EQ(loader->runClock.Elapsed(), 0);
  EXPECT_EQ(panels.Text(1, MAIN_ELAPSED), "");
  EXPECT_EQ(panels.Text(1, MAIN_MESSAGE), "Do not disconnect USB cable. ");
  Ticks(1);
  EXPECT_EQ(panels.Text(1, MAIN_MESSAGE), std::string(29, ' '));
}

TEST_F(Tick, ProgressFollowsTheEstimateAndStopsAtHundred) {
  loader->st.shared.nbMin = 1;  // 0.6 s a percent
  Ticks(3);
  EXPECT_EQ(panels.Text(1, MAIN_ELAPSED), "00:03");
  EXPECT_EQ(panels.Label(1, MAIN_PROGRESS), "5 %");
  Ticks(200);
  EXPECT_EQ(panels.Text(1, MAIN_ELAPSED), "03:23");
  EXPECT_EQ(panels.Value(1, MAIN_PROGRESS), 100.0);
  EXPECT_EQ(panels.Label(1, MAIN_PROGRESS), "100 %");
}

TEST_F(Tick, RateSwitchesToTheLongerEstimate) {
  loader->st.shared.nbMin = 16;
  loader->st.shared.nbMin2 = 26;
  Ticks(96);  // 96 s of 960 s
  EXPECT_EQ(panels.Label(1, MAIN_PROGRESS), "10 %");
  loader->st.shared.rep_m16C = 99;
  Ticks(1);
  EXPECT_EQ(panels.Label(1, MAIN_PROGRESS), "6 %");  // 97 s of 1560 s
}

TEST_F(Tick, ClockStandsStillDuringARestartPopup) {
  loader->st.shared.nbMin = 10;
  Ticks(5);
  loader->st.shared.flag_Reboot4T = 1;
  Ticks(5);
  EXPECT_EQ(panels.Text(1, MAIN_ELAPSED), "00:05");
  loader->st.shared.flag_Reboot4T = 0;
  Ticks(1);
  EXPECT_EQ(panels.Text(1, MAIN_ELAPSED), "00:06");
}

// Any popup of the run stands the clock, not only a restart's: a question left up while the
// technician fetches a cable must not run the progress to 100 %.
TEST_F(Tick, ClockStandsStillWhileAQuestionOfTheRunWaits) {
  loader->st.shared.nbMin = 1;  // 0.6 s a percent
  Ticks(3);
  std::string during;
  panels.onGeneric = [&](const std::string&) {
    Ticks(120);
    during = panels.Text(1, MAIN_ELAPSED) + " " + panels.Label(1, MAIN_PROGRESS);
  };
  PopupButtons b;
  b.b1 = "Try again", b.b2 = "Stop", b.enter = 1;
  loader->ask->Choose("ERROR", "not written whole", b);
  EXPECT_EQ(during, "00:03 5 %");
  Ticks(1);
  EXPECT_EQ(panels.Text(1, MAIN_ELAPSED), "00:04");
}

TEST_F(Tick, IntervalBelowOneSecondNeverAdvances) {
  loader->st.shared.nbMin = 10;
  loader->st.ui.interv = 0.5;
  Ticks(10);
  EXPECT_EQ(loader->runClock.Elapsed(), 0);
}

// The terminal and the JSON front end show the progress the main panel shows, as it changes:
// nothing while the clock stands, the completed run's 100 % with the time it had counted.
class FaceTick : public Tick {
 protected:
  struct Face : RunFace {
    void Status(const std::string&) override {}
    void Light(const char*, bool) override {}
    void Port(const std::string&) override {}
    void Message(const std::string&) override {}
    void Phase(const RunLook& run) override { said.push_back("phase " + run.phase); }
    void Progress(int percent, const std::string& elapsed) override {
      said.push_back(std::to_string(percent) + " % " + elapsed);
    }
    void Ended(const RunLook& run) override { said.push_back("ended " + run.result); }
    std::vector<std::string> said;
  };
  FaceTick() {
    Services s{panels, com, devices, clock, runner};
    s.programDir = dir.path();
    s.face = &face;
    loader = std::make_unique<Loader>(s);
  }
  Face face;
};

TEST_F(FaceTick, TheFaceHearsWhatThePanelShows) {
  loader->st.shared.nbMin = 1;  // 0.6 s a percent
  Ticks(2);
  loader->st.shared.flag_Reboot3T = 1;
  Ticks(3);
  loader->st.shared.flag_Reboot3T = 0;
  Ticks(1);
  EXPECT_EQ(panels.Label(1, MAIN_PROGRESS), "5 %");
  loader->st.shared.ending = RunEnding::Completed;
  Ticks(2);
  EXPECT_EQ(face.said, (std::vector<std::string>{"1 % 00:01", "3 % 00:02", "5 % 00:03", "100 % 00:03", "100 % 00:03"}));
}

TEST_F(FaceTick, PhasesAndTheEndingReachTheFaceAsTheRunTellsThem) {
  loader->run().report.Begin("update", StepsOf(loader->st.cfg), loader->st.cfg.idCodesApplied);
  for (const char* phase : {"preparation", "firmware check", "m16c", "check", "completion"}) loader->Phase(phase);
  loader->EndRun(RunResult::Completed, "OpFin");
  EXPECT_EQ(face.said, (std::vector<std::string>{"phase preparation", "phase firmware check", "phase m16c", "phase check",
                                                 "phase completion", "ended completed"}));
}

// The clock's arithmetic, one tick after another: what the tick shows, and whether it came
// to stand or counts again.
struct ClockCase {
  const char* name;
  friend void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }
  double interval;
  int minutes;
  bool hasEstimate;
  std::vector<bool> stands;  // one a tick
  std::vector<int> percents;  // shown at each tick that counted
  int elapsed;               // at the end
  std::vector<int> changedAt;  // the ticks that came to stand or counted again
};

class RunClockTicks : public ::testing::TestWithParam<ClockCase> {};

TEST_P(RunClockTicks, CountsOnlyWhileItRuns) {
  const ClockCase& c = GetParam();
  RunClock clock;
  clock.Start();
  std::vector<int> percents, changedAt;
  for (size_t i = 0; i < c.stands.size(); ++i) {
    RunProgress shown;
    bool changed = false;
    if (clock.Tick(c.interval, c.minutes, c.hasEstimate, c.stands[i], &shown, &changed)) {
      percents.push_back(static_cast<int>(shown.percent));
      EXPECT_EQ(shown.elapsed, clock.Elapsed());
      EXPECT_EQ(shown.estimate, c.minutes);
    }
    if (changed) changedAt.push_back(static_cast<int>(i));
  }
  EXPECT_EQ(percents, c.percents);
  EXPECT_EQ(clock.Elapsed(), c.elapsed);
  EXPECT_EQ(changedAt, c.changedAt);
}

INSTANTIATE_TEST_SUITE_P(
    Tick, RunClockTicks,
    ::testing::Values(
        // 6 s a percent.
        ClockCase{"CountsBySecondsOfTheEstimate", 1.0, 10, true, {false, false, false}, {0, 0, 0}, 3, {}},
        ClockCase{"NeverPastAHundred", 60.0, 1, true, {false, false}, {100, 100}, 120, {}},
        ClockCase{"StandsAndCountsAgain", 6.0, 10, true, {false, true, true, false}, {1, 2}, 12, {1, 3}},
        ClockCase{"StandsFromTheStart", 6.0, 10, true, {true, false}, {1}, 6, {0, 1}},
        ClockCase{"NoEstimateCountsNothing", 1.0, 10, false, {false, false}, {}, 0, {}},
        // An estimate of nought minutes has no rate: no lie of 100 % at the start.
        ClockCase{"ZeroMinutesShowsNothingDone", 1.0, 0, true, {false}, {0}, 1, {}},
        ClockCase{"AShorterIntervalThanASecondNeverCounts", 0.5, 10, true, {false, false}, {0, 0}, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tick, CompletedWorkerShowsGreenHundredAndQuits) {
  loader->st.shared.ending = RunEnding::Completed;
  loader->st.shared.programEnds = true;
  Ticks(1);
  EXPECT_EQ(panels.Label(1, MAIN_PROGRESS), "100 %");
  EXPECT_EQ(panels.FillColor(1, MAIN_PROGRESS), 0x00FF00u);
  EXPECT_TRUE(panels.Quitting());
}

}  // namespace
}  // namespace velmar::test
