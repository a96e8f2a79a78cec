// What was left erased acts only on the instrument that names itself: a bootloader left erased
// on one Velmar is never written into another one plugged on its port, and that Velmar is never
// asked for a restart, wherever it is plugged, whichever folder the loader starts from. An
// erase is on record before it is sent, or it is not sent.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <functional>

#include "support/update_fixture.h"

namespace velmar::test {
namespace {

namespace fs = std::filesystem;

class Erasures : public Update {
 protected:
  // Instrument A (SN 24101) in bootloader mode: its bootloader's erase goes out, every write
  // is refused, the technician stops. A stays powered, its bootloader partition empty.
  void LeaveAErased() {
    Prepare(BootSteps(), {"--serial", "24101", "--fault-on", "boot -w -f -k|nak-block=2:100000"});
    panels.genericAnswers.assign({1, 1, 2});  // Yes, Yes, then Stop at "not written whole"
    Main(MAIN_UPGRADE, /*stopSim=*/false);
    ASSERT_TRUE(Popped(Msg::BootIncomplet));
    ASSERT_TRUE(sim.Control("clear nak-block"));
    panels.genericAnswers.clear();
  }
  // The instrument behind the adapter's tty is another one: `away` keeps the one unplugged
  // (its state folder), `back` (when given) is plugged again as it was left.
  void PlugInstead(const std::string& away, const std::string& back, const std::vector<std::string>& args = {}) {
    sim.Stop();
    fs::rename(dir / "sim", dir / ("sim-" + away));
    if (!back.empty()) fs::rename(dir / ("sim-" + back), dir / "sim");
    std::string error;
    ASSERT_TRUE(sim.Start(BuildDir() + "/velmar-sim", dir / "sim", args, &error)) << error;
  }
  void IniSteps(Steps steps) {
    std::vector<std::string> ini = IniLines();
    ini[2] = std::to_string(steps.data), ini[3] = std::to_string(steps.appli);
    ini[4] = std::to_string(steps.m16c), ini[5] = std::to_string(steps.r8c);
    SetIni(ini);
  }
  bool OnRecord(int serial, const std::string& target) {
    for (const ErasedInstrument& e : loader->ErasedInstruments())
      if (e.serial == serial && std::find(e.targets.begin(), e.targets.end(), target) != e.targets.end()) return true;
    return false;
  }
  // The technician makes no restart the popups would ask for: the test sees what was asked.
  void KeysNotPressed() {
    loader->pressKeys = [this](Keys k) { keysPressed.push_back(static_cast<int>(k)); };
  }
  // The run that writes A's bootloader again: no restart before it is whole, nothing else
  // erased, A alive afterwards.
  void ExpectRecovery(const std::string& commandsBefore, const std::string& reportPath) {
    EXPECT_TRUE(PoppedWith(Msg::BootloaderRecovery));
    EXPECT_FALSE(PoppedWith(Msg::BranchUSB));
    const std::string commands = SimFile("commands.log");
    ASSERT_EQ(commands.compare(0, commandsBefore.size(), commandsBefore), 0);
    const std::string sent = commands.substr(commandsBefore.size());
    EXPECT_EQ(sent.find("boot -e /dev/hd/hdb"), sent.find("boot -e")) << sent;
    EXPECT_EQ(sent.find("m16flsh"), std::string::npos) << sent;
    const size_t written = sent.find("xmodem -r -k /xm");
    ASSERT_NE(written, std::string::npos) << sent;
    EXPECT_EQ(sent.substr(0, written).find("shutdown -r"), std::string::npos) << sent;
    EXPECT_TRUE(keysPressed.empty() || keysPressed == std::vector<int>{3}) << "only the completion's restart";
    EXPECT_EQ(SimFile("hdb.img"), Padded(Version("zantor_bootloader.bin")));
    EXPECT_NE(SimState().find("bricked 0"), std::string::npos) << SimState();
    Json r = ReadReport(reportPath);
    EXPECT_EQ(r["result"], "completed");
    EXPECT_EQ(r["instrument"]["serial_number"], 24101);
    // Whole now: no record says otherwise.
    for (const ErasedInstrument& e : loader->ErasedInstruments()) EXPECT_NE(e.serial, 24101);
  }
};

// A's bootloader record finds A wherever it is, and only A.
class FindsItsInstrument;
struct Finding {
  const char* name;
  friend void PrintTo(const Finding& c, std::ostream* os) { *os << c.name; }
  int button;
  std::function<void(FindsItsInstrument&)> between;  // what changed since A's run
  const char* workFolder;  // the next start's folder, under the test's ("": the same)
};

class FindsItsInstrument : public Erasures, public ::testing::WithParamInterface<Finding> {
 public:
  using Erasures::devices;
  using Erasures::dir;
  using Erasures::sim;
};

TEST_P(FindsItsInstrument, WritesTheBootloaderWithoutARestart) {
  const Finding& c = GetParam();
  LeaveAErased();
  IniSteps({1, 1, 1, 0});  // the technician's next job: a normal update
  if (c.between) c.between(*this);
  const std::string before = Commands();
  std::string work = dir.path();
  if (*c.workFolder) {
    work = dir / c.workFolder;
    fs::create_directories(work);
    ChangeDir(work);
  }
  NextStart();
  Main(c.button);
  ExpectRecovery(before, JoinPath(work, "Velmar-report.json"));
}

INSTANTIATE_TEST_SUITE_P(
    Records, FindsItsInstrument,
    ::testing::Values(
        Finding{"OnTheSamePort", MAIN_UPGRADE, nullptr, ""},
        // USB numbering changes: the same instrument on another socket.
        Finding{"OnAnotherSocket", MAIN_UPGRADE,
                [](FindsItsInstrument& t) {
                  fs::create_symlink(t.sim.node(), t.dir / "ttyUSB1");
                  t.devices->Plug({{"Velmar K7294", t.dir / "ttyUSB1"}});
                },
                ""},
        // The menu entry starts in the program folder, a terminal wherever it stands.
        Finding{"StartedFromAnotherFolder", MAIN_UPGRADE, nullptr, "elsewhere"},
        Finding{"TheLedgerLost", MAIN_UPGRADE,
                [](FindsItsInstrument& t) { fs::remove(t.dir / "Velmar-history.jsonl"); }, ""},
        // A clean-up would restart it: its bootloader is written instead.
        Finding{"AskedForACleanUp", MAIN_CLEANUP, nullptr, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Another Velmar on A's port gets the run it was asked for, told that A must not be restarted;
// A's record stays until A's own bootloader is whole.
TEST_F(Erasures, AnotherInstrumentOnThatPortGetsItsOwnRunAndAIsRecoveredLater) {
  LeaveAErased();
  IniSteps({1, 1, 1, 0});
  PlugInstead("A", "", {"--serial", "24103", "--hardware", "7"});
  NextStart();
  EXPECT_EQ(Main(MAIN_UPGRADE, /*stopSim=*/false), 0);
  ExpectCompletion();
  std::string b = Commands();
  EXPECT_EQ(b.find("boot -e /dev/hd/hdb"), std::string::npos) << b;
  EXPECT_NE(b.find("boot -e /dev/hd/hdd"), std::string::npos) << b;
  EXPECT_NE(b.find("m16flsh"), std::string::npos) << b;
  EXPECT_FALSE(PoppedWith(Msg::BootloaderRecovery));
  EXPECT_TRUE(PoppedWith(Msg::ErasedElsewhere));
  EXPECT_NE(Status().find("SN 24101"), std::string::npos) << Status();
  EXPECT_EQ(Report()["instrument"]["serial_number"], 24103);
  EXPECT_TRUE(OnRecord(24101, "/dev/hd/hdb"));

  // A comes back on that port: its recovery, never the instruction's restart.
  PlugInstead("B", "A");
  const std::string before = Commands();
  NextStart();
  Main();
  ExpectRecovery(before, dir / "Velmar-report.json");
}

// A clean-up of another Velmar restarts that one; A stays on record.
TEST_F(Erasures, ACleanUpOfAnotherInstrumentLeavesTheRecordAlone) {
  LeaveAErased();
  PlugInstead("A", "", {"--serial", "24103"});
  NextStart();
  Main(MAIN_CLEANUP, /*stopSim=*/false);
  const std::string b = Commands();
  EXPECT_NE(b.find("shutdown -r"), std::string::npos) << b;
  EXPECT_EQ(b.find("boot -e"), std::string::npos) << b;
  EXPECT_EQ(Report()["result"], "completed");
  EXPECT_TRUE(OnRecord(24101, "/dev/hd/hdb"));
}

// Nothing answers yet: the instruction says first which Velmar must not be restarted, and the
// popup that follows says to connect it and leave it on, never to switch it off and on: with
// no adapter at all, or one whose tty cannot be opened.
struct NotConnected {
  const char* name;
  friend void PrintTo(const NotConnected& c, std::ostream* os) { *os << c.name; }
  bool adapterListed;
};

class Unplugged : public Erasures, public ::testing::WithParamInterface<NotConnected> {};

TEST_P(Unplugged, ARecoveryWhoseCableIsNotPluggedNeverAsksForARestart) {
  LeaveAErased();
  if (GetParam().adapterListed)
    devices->Plug({{"Velmar K7294", dir / "ttyGONE"}});
  else
    devices->Plug({});
  NextStart();
  KeysNotPressed();
  Main(MAIN_UPGRADE, /*stopSim=*/false);
  const std::vector<std::string> instructions = panels.Instructions();
  ASSERT_EQ(instructions.size(), 1u);
  EXPECT_EQ(instructions[0].rfind(Texte(Msg::ErasedDoNotRestart, 1), 0), 0u) << instructions[0];
  EXPECT_NE(instructions[0].find("SN 24101"), std::string::npos) << instructions[0];
  EXPECT_TRUE(PoppedWith(Msg::ErasedNotFound));
  EXPECT_FALSE(Popped(Msg::AucunCOM));
  EXPECT_EQ(Report()["outcome"], "ErasedNotFound");
  ASSERT_TRUE(sim.Control("save"));
  EXPECT_NE(SimState().find("bricked 0"), std::string::npos) << SimState();
}

INSTANTIATE_TEST_SUITE_P(Records, Unplugged,
                         ::testing::Values(NotConnected{"NoAdapter", false}, NotConnected{"ATtyThatDoesNotOpen", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// An instrument that does not say its serial number may be A: nothing is sent to it.
TEST_F(Erasures, AnInstrumentThatDoesNotNameItselfGetsNothingWhileABootloaderIsOnRecord) {
  LeaveAErased();
  PlugInstead("A", "", {"--serial", "0"});
  NextStart();
  Main(MAIN_UPGRADE, /*stopSim=*/false);
  const std::string sent = Commands();
  EXPECT_EQ(sent.find("touch"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("boot -e"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("shutdown"), std::string::npos) << sent;
  EXPECT_TRUE(PoppedWith(Msg::SerialUnknownErased));
  EXPECT_FALSE(PoppedWith(Msg::BranchUSB));
  EXPECT_EQ(Report()["outcome"], "SerialUnknownErased");
}

// A chip left erased on an instrument whose next release has no image for it: said, never a
// refusal of that instrument's every later run.
TEST_F(Erasures, ATargetTheReleaseCannotWriteIsSaidAndTheUpdateGoesOn) {
  Prepare({0, 1, 1, 1}, {"--serial", "24101", "--fault-on", "m16c/m16flsh /dev/ttys2|chip-program-error"});
  Main(MAIN_UPGRADE, /*stopSim=*/false);
  ASSERT_TRUE(Popped(Msg::OpStop));
  ASSERT_TRUE(sim.Control("clear chip-program-error"));
  std::vector<std::string> left;
  for (const ErasedInstrument& e : loader->ErasedInstruments())
    if (e.serial == 24101) left = e.targets;
  ASSERT_EQ(left, std::vector<std::string>{"R8C"});
  fs::remove(dir / "version/R8C-K7294.mot");
  IniSteps({0, 1, 1, 0});
  NextStart();
  EXPECT_EQ(Main(), 0);
  ExpectCompletion();
  const std::string said = std::string(Texte(Msg::ErasedNoImage, 1)) + " R8C";
  EXPECT_NE(Status().find(said), std::string::npos) << Status();
  EXPECT_NE(Log().find(said), std::string::npos);
  EXPECT_EQ(Report()["steps"]["r8c"], false);
}

// --- The record before the erase ---------------------------------------------------

struct Unrecorded {
  const char* name;
  friend void PrintTo(const Unrecorded& c, std::ostream* os) { *os << c.name; }
  const char* record;               // the file the loader cannot write
  bool (*plant)(const std::string&);  // what stands in its place; false: cannot be made here
  Steps steps;
  bool refusedAtStart;   // nothing at all is sent
  const char* notErased;  // else: the erase that is not sent
};

bool AFolder(const std::string& path) { return fs::create_directories(path); }
// A full disk: a device that takes no byte (only root makes one).
bool AFullDisk(const std::string& path) { return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0; }

class RecordFirst : public Erasures, public ::testing::WithParamInterface<Unrecorded> {};

TEST_P(RecordFirst, OrNothingIsErased) {
  const Unrecorded& c = GetParam();
  Prepare(c.steps, {"--serial", "24101"});
  if (!c.plant(dir / c.record)) GTEST_SKIP() << "only root makes a device node";
  panels.genericAnswers.assign({1, 1});
  Main();
  const std::string sent = SimFile("commands.log");
  if (c.refusedAtStart) {
    EXPECT_EQ(sent, "") << sent;
    bool said = false;
    for (const std::string& t : panels.PopupTexts()) said |= t.rfind(Texte(Msg::WorkFolderUnwritable, 1), 0) == 0;
    EXPECT_TRUE(said);
    EXPECT_NE(loader->LastRun()->report.ExitStatus(), 0);
    return;
  }
  EXPECT_EQ(sent.find(c.notErased), std::string::npos) << sent;
  EXPECT_NE(Status().find(Texte(Msg::EraseNotRecorded, 1)), std::string::npos) << Status();
  Json r = Report();
  EXPECT_EQ(r["result"], "failed");
  EXPECT_NE(r["failure"].value("reason", "").find("could not be recorded first"), std::string::npos) << r["failure"];
  EXPECT_NE(SimState().find("bootloader.whole 1"), std::string::npos) << SimState();
}

INSTANTIATE_TEST_SUITE_P(
    Records, RecordFirst,
    ::testing::Values(Unrecorded{"HistoryInTheWay", "Velmar-history.jsonl", AFolder, {1, 1, 1, 0}, true, ""},
                      Unrecorded{"HistoryOnAFullDisk", "Velmar-history.jsonl", AFullDisk, {1, 1, 1, 0}, true, ""},
                      Unrecorded{"ReportInTheWay", "Velmar-report.json", AFolder, {1, 1, 1, 0}, true, ""},
                      Unrecorded{"ProgramFolderRecordBeforeTheBootloader", "Velmar-erasures.jsonl", AFolder, BootSteps(),
                                 false, "boot -e /dev/hd/hdb"},
                      Unrecorded{"ProgramFolderRecordOnAFullDiskBeforeTheBootloader", "Velmar-erasures.jsonl", AFullDisk,
                                 BootSteps(), false, "boot -e /dev/hd/hdb"},
                      Unrecorded{"ProgramFolderRecordBeforeTheChip", "Velmar-erasures.jsonl", AFolder, {1, 1, 1, 0}, false,
                                 "boot -e"}),
    [](const auto& info) { return std::string(info.param.name); });

// The ARM that does not answer its identity has its application partition erased: on record
// too, so the next update of this instrument writes it again.
TEST_F(Erasures, TheApplicationErasedForASilentArmIsOnRecord) {
  Prepare({1, 1, 1, 0}, {"--serial", "24101", "--fault", "no-prompt-after=od -c .idarm7"});
  Main(MAIN_UPGRADE, /*stopSim=*/false);
  ASSERT_TRUE(Popped(Msg::ErreurVerM16C));
  EXPECT_EQ(LedgerLines("erase", "/dev/hd/hdc"), 2);
  EXPECT_EQ(LedgerLines("written", "/dev/hd/hdc"), 1);
  std::vector<std::string> left;
  for (const ErasedInstrument& e : loader->ErasedInstruments())
    if (e.serial == 24101) left = e.targets;
  EXPECT_EQ(left, std::vector<std::string>{"/dev/hd/hdc"});
  EXPECT_EQ(Count(ReadFile(dir / "Velmar-erasures.jsonl"), "\"/dev/hd/hdc\""), 3);
}

// --- An unread serial number is not an old one ---------------------------------------

struct Hardware {
  const char* name;
  friend void PrintTo(const Hardware& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> simArgs;
  int answer;  // to the hardware question; 0: none may be asked
  int versM16C;  // 0: the run must stop before any chip is touched
};

class UnreadSerial : public Update, public ::testing::WithParamInterface<Hardware> {};

TEST_P(UnreadSerial, TakesTheHardwareFromTheInstrumentOrTheTechnician) {
  const Hardware& c = GetParam();
  Prepare({0, 1, 1, 0}, c.simArgs);
  std::string sentWhenAsked;
  int asked = 0;
  panels.onGeneric = [&](const std::string& text) {
    if (text != Texte(Msg::HardwareUnknown, 1)) return;
    ++asked;
    sentWhenAsked = Commands();
    sim.Control("clear identity-cannot");
  };
  if (c.answer) panels.genericAnswers.assign({c.answer});
  Main();
  EXPECT_EQ(asked, c.answer ? 1 : 0);
  if (asked) EXPECT_EQ(sentWhenAsked.find("m16flsh"), std::string::npos) << "asked before the chip's erase";
  if (!c.versM16C) {
    EXPECT_EQ(SimFile("commands.log").find("m16flsh"), std::string::npos);
    EXPECT_EQ(Report()["result"], "failed");
    return;
  }
  ExpectCompletion();
  EXPECT_EQ(loader->run().id.versM16C, c.versM16C);
  const std::string tag = c.versM16C == 7 ? "VAA" : "VAI";
  EXPECT_EQ(Chip("m16c.bin"), ExpectedFlash("zantor_mxt_stdln_" + tag + ".mot", ChipKind::M16C));
}

INSTANTIATE_TEST_SUITE_P(
    Field, UnreadSerial,
    ::testing::Values(Hardware{"HardwareSevenSaysSo", {"--serial", "0", "--hardware", "7"}, 0, 7},
                      Hardware{"NothingSaysItTheTechnicianDoes", {"--serial", "0", "--hardware", "7", "--fault", "identity-cannot"}, 2, 7},
                      Hardware{"TheTechnicianStops", {"--serial", "0", "--hardware", "7", "--fault", "identity-cannot"}, 3, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Demonstration firmware through a port is judged before anything reaches the instrument.
TEST_F(Erasures, DemoFirmwareThroughAPortReachesNothing) {
  Prepare({1, 1, 1, 0}, {"--serial", "12345"});
  loader->demoFirmwareAllowed = false;
  Main(MAIN_UPGRADE, /*stopSim=*/false);
  EXPECT_EQ(Commands(), "");
  EXPECT_TRUE(PoppedWith(Msg::FirmwareDemo));
  Json r = Report();
  EXPECT_EQ(r["result"], "failed");
  EXPECT_EQ(r["outcome"], "FirmwareDemo");
  EXPECT_EQ(r["failure"]["step"], "firmware check");
  EXPECT_FALSE(panels.Dimmed(panels.mainPanel, MAIN_UPGRADE));
}

}  // namespace
}  // namespace velmar::test
