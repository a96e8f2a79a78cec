// What reaches the instrument's flash: every image the run may send or program is read,
// judged and hashed before the first erase, what goes out is what was checked, and an
// erased bootloader partition is never followed by a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "support/update_fixture.h"

namespace velmar::test {
namespace {

namespace fs = std::filesystem;

// Whole updates, as the update suite runs them, that the firmware check decides.
using FirmwareCheck = Update;

class Refused;

struct Refusal {
  const char* name;
  friend void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }
  Steps steps;
  std::vector<std::string> simArgs;
  void (*spoil)(Refused&);  // what is wrong with the release folder
  Msg popup;
  const char* outcome;
  const char* reason;  // in the report's failure reason
};

class Refused : public Update, public ::testing::WithParamInterface<Refusal> {
 public:
  // What a case may spoil: the fixture's folder, its ini, its loader.
  std::string Path(const std::string& f) { return dir / f; }
  void Empty(const char* file) { WriteFile(Path(std::string("version/") + file), ""); }
  void Cv7(const char* value) {
    std::vector<std::string> lines = IniLines();
    lines[12] = value;
    SetIni(lines);
  }
  void FolderAt(const char* file) {
    fs::remove(Path(std::string("version/") + file));
    fs::create_directories(Path(std::string("version/") + file));
  }
  using Update::loader;
  using Update::Version;
};

// Nothing that changes the instrument's flash happens until every image the run may use was
// checked; a refusal undoes the preparation and says which file and why.
TEST_P(Refused, BeforeAnyErase) {
  const Refusal& c = GetParam();
  Prepare(c.steps, c.simArgs);
  c.spoil(*this);
  panels.genericAnswers = {1, 1};
  Main();
  ExpectRefusedBeforeAnyErase(c.popup, c.outcome);
  Json r = Report();
  EXPECT_NE(r["failure"].value("reason", "").find(c.reason), std::string::npos) << r["failure"];
  EXPECT_EQ(loader->LastRun()->report.ExitStatus(), 1);
  // The factory partitions are still there.
  EXPECT_FALSE(SimFile("hdd.img").empty());
  EXPECT_FALSE(SimFile("hdb.img").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Firmware, Refused,
    ::testing::Values(
        Refusal{"EmptyStorageImageOfTheChosenVariant", {1, 1, 1, 0}, {"--serial", "12345"},
                [](Refused& r) { r.Empty("hddimg_k7294_DeEnEsFrIt_VAA.bin"); }, Msg::ImageRefusee, "ImageRefusee",
                "hddimg_k7294_DeEnEsFrIt_VAA.bin: the image is empty"},
        Refusal{"EmptyApplicationImage", {0, 1, 1, 0}, {"--serial", "4321", "--hardware", "6"},
                [](Refused& r) { r.Empty("k7294_at91m55800_flash_VAI.bin"); }, Msg::ImageRefusee, "ImageRefusee",
                "k7294_at91m55800_flash_VAI.bin: the image is empty"},
        Refusal{"EmptyBootloaderImage", BootSteps(), {}, [](Refused& r) { r.Empty("zantor_bootloader.bin"); },
                Msg::ImageRefusee, "ImageRefusee", "zantor_bootloader.bin: the image is empty"},
        // The variant may still turn to VAA on a serial that reads as hardware 6.
        Refusal{"EmptyStorageImageOfTheOtherVariantWhileItMayStillBeChosen", {1, 0, 1, 0}, {"--serial", "4321"},
                [](Refused& r) { r.Empty("hddimg_k7294_DeEnEsFrIt_VAA.bin"); }, Msg::ImageRefusee, "ImageRefusee",
                "hddimg_k7294_DeEnEsFrIt_VAA.bin: the image is empty"},
        Refusal{"M16CRecordsAllBelowItsFlash", {0, 1, 1, 0}, {"--serial", "12345"},
                [](Refused& r) {
                  WriteFile(r.Path("version/zantor_mxt_stdln_VAA.mot"), "S00600004844521B\r\nS1051234ABCD3C\r\nS9030000FC\r\n");
                },
                Msg::ImageRefusee, "ImageRefusee", "no data record inside the M16C's flash (0x80000-0xFFFFF)"},
        Refusal{"R8CFileWithOnlyItsEndRecord", {0, 1, 1, 1}, {"--serial", "12345"},
                [](Refused& r) { WriteFile(r.Path("version/R8C-K7294.mot"), "S9030000FC\r\n"); },
                Msg::ImageRefusee, "ImageRefusee", "no data record inside the R8C's flash (0xC000-0xFFFF)"},
        // A bad check byte on the end record: the variant sum still matches.
        Refusal{"CorruptSRecordFile", {0, 1, 1, 0}, {"--serial", "12345"},
                [](Refused& r) {
                  std::string mot = r.Version("zantor_mxt_stdln_VAA.mot");
                  mot[mot.size() - 3] = mot[mot.size() - 3] == '0' ? '1' : '0';
                  WriteFile(r.Path("version/zantor_mxt_stdln_VAA.mot"), mot);
                },
                Msg::ImageRefusee, "ImageRefusee", "zantor_mxt_stdln_VAA.mot: not a readable S-record file (error -4)"},
        // Copies that cannot be made: once a folder stood there, the other variant went out.
        Refusal{"FolderInTheWayOfTheStagedVariant", {1, 1, 1, 0}, {"--serial", "12345", "--hardware", "7"},
                [](Refused& r) { r.FolderAt("hddimg_K7294_VAA.bin"); },
                Msg::ImageRefusee, "ImageRefusee", "hddimg_K7294_VAA.bin: Is a directory"},
        Refusal{"FolderInTheWayOfTheGenericStorageCopy", {1, 1, 1, 0}, {"--serial", "12345"},
                [](Refused& r) { r.FolderAt("hddimg_K7294.bin"); },
                Msg::ImageRefusee, "ImageRefusee", "hddimg_K7294.bin: Is a directory"},
        // Hardware 6 by its serial, but the second pass may still need VAA.
        Refusal{"OtherVariantsChecksumWhileItMayStillBeChosen", {0, 1, 1, 0}, {"--serial", "4321", "--hardware", "6"},
                [](Refused& r) { r.Cv7("1"); },
                Msg::MessageErreurBadFile, "MessageErreurBadFile", "zantor_mxt_stdln_VAA.mot: the checksum is not the one the ini gives for VAA"},
        // The ini's checksum for the instrument's own variant no longer matches its image.
        Refusal{"ChosenVariantsChecksum", {0, 1, 1, 0}, {"--serial", "12345"},
                [](Refused& r) { r.Cv7("1"); },
                Msg::MessageErreurBadFile, "MessageErreurBadFile", "the checksum is not the one the ini gives for VAA"}),
    [](const auto& info) { return std::string(info.param.name); });

// Data records outside the chip are named in the log; the run goes on with the rest.
TEST_F(FirmwareCheck, RecordsOutsideTheChipAreNamedInTheLog) {
  Prepare({0, 0, 1, 1}, {"--serial", "12345"});
  std::string mot = Version("R8C-K7294.mot");
  size_t end = mot.rfind("S9");
  ASSERT_NE(end, std::string::npos);
  WriteFile(dir / "version/R8C-K7294.mot", mot.substr(0, end) + "S1052000ABCD62\r\n" + mot.substr(end));
  EXPECT_EQ(Main(), 0);
  ExpectCompletion();
  EXPECT_NE(Log().find("R8C-K7294.mot: data record at 0x2000 (2 bytes) outside the R8C's flash (0xC000-0xFFFF), "
                       "not programmed"),
            std::string::npos);
}

// A staged copy that changed after the check is not sent: the partition keeps its content.
TEST_F(FirmwareCheck, AStagedCopyChangedAfterTheCheckIsNotSent) {
  Prepare({1, 1, 1, 0}, {"--serial", "12345"});
  bool changed = false;
  panels.onNext = [&](int, const std::string& text) {
    // The four-key restart after the M16C: the storage image has been staged and checked.
    if (!changed && text == Texte(Msg::Instruc4, 1)) {
      WriteFile(dir / "version/hddimg_K7294.bin", "not the checked image");
      changed = true;
    }
    return true;
  };
  Main();
  ASSERT_TRUE(changed);
  ExpectFailureExit();
  EXPECT_EQ(SimFile("commands.log").find("boot -e /dev/hd/hdd"), std::string::npos);
  EXPECT_FALSE(SimFile("hdd.img").empty());
  Json r = Report();
  EXPECT_EQ(r["failure"]["step"], "data");
  EXPECT_NE(r["failure"].value("reason", "").find("hddimg_K7294.bin is not the image checked before the run"),
            std::string::npos)
      << r["failure"];
}

// --- The bootloader partition -------------------------------------------------------

struct BootWrite {
  const char* name;
  friend void PrintTo(const BootWrite& c, std::ostream* os) { *os << c.name; }
  const char* faultOn;          // "PREFIX|FAULT": on with the first command starting with PREFIX
  std::vector<int> answers;     // both confirmations, then the incomplete popup's buttons
  std::function<void(VirtualInstrument&)> atIncomplete;  // while the popup is up
  bool written;
  int erases;                   // of hdb, in all
};

class BootloaderWrite : public Update, public ::testing::WithParamInterface<BootWrite> {};

TEST_P(BootloaderWrite, NeverRestartsAnErasedBootloader) {
  const BootWrite& c = GetParam();
  Prepare(BootSteps(), {"--fault-on", c.faultOn});
  panels.genericAnswers.assign(c.answers.begin(), c.answers.end());
  int incompletePopups = 0;
  bool clockRan = false;
  panels.onGeneric = [&](const std::string& text) {
    if (text != Texte(Msg::BootIncomplet, 1)) return;
    ++incompletePopups;
    // The progress stands while the question waits: an hour's wait is no hour of writing.
    if (TickRunClock(*loader, 1.0)) clockRan = true;
    if (c.atIncomplete) c.atIncomplete(sim);
  };
  Main();
  EXPECT_FALSE(clockRan);
  std::string cmds = SimFile("commands.log");
  EXPECT_EQ(Count(cmds, "boot -e /dev/hd/hdb"), c.erases) << cmds;
  Json r = Report();
  // Each erase is in the ledger before it was sent.
  EXPECT_EQ(LedgerLines("erase", "/dev/hd/hdb"), c.erases);
  if (c.written) {
    ExpectCompletion();
    EXPECT_EQ(SimFile("hdb.img"), Padded(Version("zantor_bootloader.bin")));
    EXPECT_TRUE(r["incomplete_partitions"].empty());
    EXPECT_EQ(LedgerLines("written", "/dev/hd/hdb"), 1);
    // Written whole: the bootloader selection is consumed.
    std::vector<std::string> ini = IniLines();
    EXPECT_EQ(std::vector<std::string>(ini.begin() + 2, ini.begin() + 6), (std::vector<std::string>{"1", "1", "1", "1"}));
    return;
  }
  // Not written whole: the next start is in bootloader mode again, never a normal update
  // whose instruction asks for the restart that would brick the instrument.
  std::vector<std::string> ini = IniLines();
  EXPECT_EQ(std::vector<std::string>(ini.begin() + 2, ini.begin() + 6), (std::vector<std::string>{"2", "4", "6", "8"}));
  EXPECT_EQ(LedgerLines("written", "/dev/hd/hdb"), 0);
  // No restart of any kind once hdb was erased: not sent, not asked for.
  size_t erase = cmds.find("boot -e /dev/hd/hdb");
  ASSERT_NE(erase, std::string::npos);
  EXPECT_EQ(cmds.find("shutdown -r", erase), std::string::npos) << cmds;
  EXPECT_EQ(keysPressed, std::vector<int>{4});  // the first start into the bootloader only
  EXPECT_GE(incompletePopups, 1);
  EXPECT_FALSE(Popped(Msg::OpStop));
  EXPECT_NE(SimFile("hdb.img"), Padded(Version("zantor_bootloader.bin")));
  EXPECT_EQ(r["result"], "failed");
  EXPECT_EQ(r["outcome"], "BootIncomplet");
  EXPECT_EQ(r["incomplete_partitions"], Json::array({"/dev/hd/hdb"}));
  EXPECT_EQ(r["failure"]["step"], "bootloader");
  EXPECT_NE(Log().find(TextMode(std::string("ERROR : ") + Texte(Msg::BootIncomplet, 1))), std::string::npos);
  // The ending says what keeps the instrument alive and how the next run writes it: in a
  // popup, the status box and the log.
  const std::string said = std::string(Texte(Msg::BootIncompleteEnd, 1)) + "\n" + Texte(Msg::RerunProgram, 1);
  EXPECT_EQ(panels.PopupTexts().back(), said);
  EXPECT_NE(Status().find(said), std::string::npos) << Status();
  EXPECT_NE(Log().find(TextMode("ERROR : " + said + "\n")), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Boot, BootloaderWrite,
    ::testing::Values(
        // Eleven NAKs in the first receiver break that transfer; the second try goes through.
        BootWrite{"BrokenOnceThenWritten", "boot -w -f -k|nak-block-once=2:11", {1, 1}, nullptr, true, 2},
        BootWrite{"BrokenEveryTimeThenStopped", "boot -w -f -k|nak-block=2:100000", {1, 1, 2}, nullptr, false, 3},
        // The cable pulled during the write: Try again finds no line, and the run ends saying
        // what to do.
        BootWrite{"CablePulledThenTriedAgain", "boot -w -f -k|pull-at-block=2", {1, 1, 1}, nullptr, false, 1},
        // The technician asks for another round once the instrument is sound again.
        BootWrite{"BrokenEveryTimeThenTriedAgain", "boot -w -f -k|nak-block=2:100000", {1, 1, 1},
                  [](VirtualInstrument& sim) { sim.Control("clear nak-block"); }, true, 4},
        // Its erase is judged by the prompt alone: an answer without "ok" is no failed erase of
        // a partition already gone; the write and the receiver's check judge the partition.
        BootWrite{"EraseWithoutOkIsJudgedByTheWrite", "boot -e /dev/hd/hdb|erase-no-ok", {1, 1}, nullptr, true, 1},
        BootWrite{"EraseSayingBrokenIsJudgedByTheWrite", "boot -e /dev/hd/hdb|erase-broken", {1, 1}, nullptr, true,
                  1}),
    [](const auto& info) { return std::string(info.param.name); });

// The next start after a bootloader left erased: the ledger says so before anything is sent,
// so no popup asks for the restart that would brick the instrument; the bootloader is
// written while the instrument is still up, or the instrument is said to need the factory.
struct RecoveryCase {
  const char* name;
  friend void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }
  bool answers;  // the instrument still answers its prompt
  Steps iniAtNextStart;  // what the ini says then (a technician may have put it back)
};

class BootloaderRecovery : public Update, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(BootloaderRecovery, WritesTheBootloaderWithoutARestartOrSendsNothing) {
  const RecoveryCase& c = GetParam();
  Prepare(BootSteps(), {"--fault-on", "boot -w -f -k|nak-block=2:100000"});
  panels.genericAnswers.assign({1, 1, 2});  // Yes, Yes, then Stop at "not written whole"
  Main(MAIN_UPGRADE, /*stopSim=*/false);
  ASSERT_TRUE(Popped(Msg::BootIncomplet));
  ASSERT_TRUE(sim.Control("clear nak-block"));
  if (!c.answers) {
    ASSERT_TRUE(sim.Control("fault silent"));
  }
  std::vector<std::string> ini = IniLines();
  const Steps& n = c.iniAtNextStart;
  if (!n.boot) {
    ini[2] = std::to_string(n.data), ini[3] = std::to_string(n.appli), ini[4] = std::to_string(n.m16c), ini[5] = std::to_string(n.r8c);
    SetIni(ini);
  }
  const std::string commandsBefore = Commands();

  NextStart();
  // The technician restarts nothing the popups say not to restart: the silent one is not
  // started into its bootloader as the instruction would have it.
  if (!c.answers) loader->pressKeys = [this](Keys k) { keysPressed.push_back(static_cast<int>(k)); };
  panels.genericAnswers.clear();
  const int status = Main();
  auto shown = [&](Msg m) { return PoppedWith(m); };
  EXPECT_FALSE(shown(Msg::AvertUtilBoot));  // nothing to confirm: the partition is already gone
  const std::string commands = SimFile("commands.log");
  ASSERT_EQ(commands.compare(0, commandsBefore.size(), commandsBefore), 0);
  const std::string sent = commands.substr(commandsBefore.size());
  Json r = Report();
  if (!c.answers) {
    // Silent, it cannot say who it is: it is told to stay on, and gets nothing.
    EXPECT_TRUE(shown(Msg::ErasedNotFound));
    EXPECT_FALSE(shown(Msg::BootloaderRecovery));
    EXPECT_EQ(sent, "") << sent;  // carriage returns as the probes, no command
    EXPECT_EQ(r["result"], "no instrument");
    EXPECT_EQ(r["outcome"], "ErasedNotFound");
    EXPECT_EQ(status, 0);
    ini = IniLines();
    EXPECT_EQ(std::vector<std::string>(ini.begin() + 2, ini.begin() + 6), (std::vector<std::string>{"2", "4", "6", "8"}));
    return;
  }
  EXPECT_TRUE(shown(Msg::BootloaderRecovery));
  EXPECT_TRUE(keysPressed.empty() || keysPressed == std::vector<int>{3}) << "only the completion's restart";
  EXPECT_EQ(sent.find("boot -e /dev/hd/hdb"), sent.find("boot -e"));  // the bootloader, nothing else
  EXPECT_EQ(sent.find("m16flsh"), std::string::npos) << sent;
  size_t written = sent.find("xmodem -r -k /xm");
  ASSERT_NE(written, std::string::npos) << sent;
  EXPECT_EQ(sent.substr(0, written).find("shutdown -r"), std::string::npos) << sent;
  EXPECT_EQ(SimFile("hdb.img"), Padded(Version("zantor_bootloader.bin")));
  EXPECT_NE(SimState().find("bricked 0"), std::string::npos) << SimState();
  ExpectCompletion();
  EXPECT_EQ(r["result"], "completed");
  EXPECT_EQ(r["steps"]["bootloader"], true);
  EXPECT_EQ(LedgerLines("written", "/dev/hd/hdb"), 1);
  // Whole now: the ini is as the technician left it, the bootloader selection consumed.
  ini = IniLines();
  const std::vector<std::string> expected =
      n.boot ? std::vector<std::string>{"1", "1", "1", "1"}
             : std::vector<std::string>{std::to_string(n.data), std::to_string(n.appli), std::to_string(n.m16c),
                                        std::to_string(n.r8c)};
  EXPECT_EQ(std::vector<std::string>(ini.begin() + 2, ini.begin() + 6), expected);
}

INSTANTIATE_TEST_SUITE_P(Boot, BootloaderRecovery,
                         ::testing::Values(RecoveryCase{"StillAnswering", true, BootSteps()},
                                           RecoveryCase{"IniPutBackToAnUpdate", true, {1, 1, 1, 0}},
                                           RecoveryCase{"NoLongerAnswering", false, BootSteps()}),
                         [](const auto& info) { return std::string(info.param.name); });

// A storage partition an earlier run erased and never wrote whole: the next update says so
// and writes it, though the ini no longer selects it; the ini stays as it was.
TEST_F(FirmwareCheck, APartitionLeftErasedIsWrittenByTheNextUpdate) {
  Prepare({1, 1, 1, 0}, {"--serial", "12345", "--fault-on", "boot -w -f /dev/hd/hdd|nak-block=2:100000"});
  Main(MAIN_UPGRADE, /*stopSim=*/false);
  ASSERT_TRUE(Popped(Msg::OpStop));
  ASSERT_TRUE(SimFile("hdd.img").empty() || SimFile("hdd.img") != Padded(Version("hddimg_k7294_DeEnEsFrIt_VAA.bin")));
  ASSERT_TRUE(sim.Control("clear nak-block"));
  std::vector<std::string> ini = IniLines();
  ini[2] = "0";  // the technician's next update: application and M16C only
  SetIni(ini);

  NextStart();
  EXPECT_EQ(Main(), 0);
  ExpectCompletion();
  const std::string said = std::string(Texte(Msg::PartitionLeftErased, 1)) + " /dev/hd/hdd";
  EXPECT_NE(Status().find(said), std::string::npos) << Status();
  EXPECT_NE(Log().find(said), std::string::npos);
  EXPECT_EQ(SimFile("hdd.img"), Padded(Version("hddimg_k7294_DeEnEsFrIt_VAA.bin")));
  EXPECT_EQ(Report()["steps"]["data"], true);
  EXPECT_EQ(LedgerLines("written", "/dev/hd/hdd"), 1);
  ini = IniLines();
  EXPECT_EQ(ini[2], "0");  // the run's own choice, not the ini's
}

// Without the recovery, the next update would have asked for the restart: the simulator
// shows what that restart makes of the instrument.
TEST_F(FirmwareCheck, ARestartWithAnErasedBootloaderBricksTheVirtualInstrument) {
  Prepare(BootSteps(), {"--fault-on", "boot -w -f -k|nak-block=2:100000"});
  panels.genericAnswers.assign({1, 1, 2});
  Main(MAIN_UPGRADE, /*stopSim=*/false);
  sim.PressKeys(4);
  ASSERT_TRUE(sim.Control("save"));
  EXPECT_NE(SimState().find("bricked 1"), std::string::npos) << SimState();
  EXPECT_NE(SimState().find("bootloader.whole 0"), std::string::npos) << SimState();
  const std::string before = Commands();
  NextStart();
  // No ledger: the loader cannot know, and finds no instrument.
  std::filesystem::remove(dir / "Velmar-history.jsonl");
  Main();
  EXPECT_EQ(SimFile("commands.log"), before);
  EXPECT_EQ(Report()["result"], "no instrument");
}

// A bootloader-mode run programs no chip: an ID code file that does not read is no reason to
// refuse it.
TEST_F(FirmwareCheck, BootloaderModeRunsWithABadIdCodeFile) {
  Prepare(BootSteps(), {});
  WriteFile(dir / "Velmar-loader.idcodes", "01 02\r\n");
  panels.genericAnswers.assign({1, 1});
  EXPECT_EQ(Main(), 0);
  ExpectCompletion();
  EXPECT_FALSE(PoppedWith(Msg::IdCodesIllisibles));
  EXPECT_EQ(SimFile("hdb.img"), Padded(Version("zantor_bootloader.bin")));
}

// --- ID codes ------------------------------------------------------------------------

struct IdCodeFile {
  const char* name;
  friend void PrintTo(const IdCodeFile& c, std::ostream* os) { *os << c.name; }
  const char* text;  // nullptr: no file
  const char* problem;
};

class IdCodes : public Update, public ::testing::WithParamInterface<IdCodeFile> {};

// A file that exists was meant: unless it reads whole, no update starts.
TEST_P(IdCodes, RefuseTheUpdateUnlessTheFileReadsWhole) {
  const IdCodeFile& c = GetParam();
  Prepare({0, 1, 1, 0}, {"--serial", "12345"});
  if (c.text) WriteFile(dir / "Velmar-loader.idcodes", c.text);
  int status = Main();
  Json r = Report();
  if (!*c.problem) {
    EXPECT_EQ(status, 0);
    ExpectCompletion();
    EXPECT_EQ(r["id_codes"], c.text ? "applied" : "default");
    // Never the codes themselves.
    EXPECT_EQ(r.dump().find("A1"), std::string::npos);
    return;
  }
  EXPECT_TRUE(PoppedWith(Msg::IdCodesIllisibles));
  EXPECT_EQ(SimFile("commands.log").find("touch"), std::string::npos);  // nothing sent at all
  EXPECT_EQ(r["result"], "failed");
  EXPECT_EQ(r["outcome"], "IdCodesIllisibles");
  EXPECT_NE(r["failure"].value("reason", "").find(c.problem), std::string::npos) << r["failure"];
  EXPECT_EQ(loader->LastRun()->report.ExitStatus(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Firmware, IdCodes,
    ::testing::Values(IdCodeFile{"Absent", nullptr, ""},
                      IdCodeFile{"Whole", "01 02 03 04 05 06 07\r\nA1 a2 A3 A4 A5 A6 A7\r\n\r\n", ""},
                      IdCodeFile{"SixBytes", "01 02 03 04 05 06 07\r\nA1 A2 A3 A4 A5 A6\r\n", "line 2: 6 bytes"},
                      IdCodeFile{"EightBytes", "01 02 03 04 05 06 07 08\r\nA1 A2 A3 A4 A5 A6 A7\r\n",
                                 "line 1: 8 bytes"},
                      IdCodeFile{"HexPrefixes", "0x01 02 03 04 05 06 07\r\nA1 A2 A3 A4 A5 A6 A7\r\n",
                                 "line 1: \"0x01\" is not a byte in hex"},
                      IdCodeFile{"TrailingText", "01 02 03 04 05 06 07 M16C\r\nA1 A2 A3 A4 A5 A6 A7\r\n",
                                 "line 1: \"M16C\" is not a byte in hex"},
                      IdCodeFile{"OneLineOnly", "01 02 03 04 05 06 07\r\n", "1 lines; two lines"}),
    [](const auto& info) { return std::string(info.param.name); });

// The clean-up programs no chip: a bad ID code file does not stand in its way.
TEST_F(FirmwareCheck, CleanUpRunsWithABadIdCodeFile) {
  Prepare({0, 1, 1, 0}, {"--serial", "12345"});
  WriteFile(dir / "Velmar-loader.idcodes", "01 02\r\n");
  EXPECT_EQ(Main(MAIN_CLEANUP), 0);
  EXPECT_EQ(Report()["result"], "completed");
  EXPECT_FALSE(PoppedWith(Msg::IdCodesIllisibles));
}

}  // namespace
}  // namespace velmar::test
