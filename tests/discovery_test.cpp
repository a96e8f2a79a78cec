// Finding the instrument, its production mode and restarts, and reading its identity: the
// update's first steps against velmar-sim over a pseudo-terminal.
#include <gtest/gtest.h>

#include <filesystem>

#include "link/link.h"
#include "upgrade/upgrade.h"
#include "link/text.h"
#include "support/sim_fixture.h"

namespace velmar::test {
namespace {

// Runs the update's early routines against the simulated instrument and checks what each one
// returns, shows, logs and sends. Tests that talk to the simulator call Start first; detection_COM
// then finds and opens the port itself, while the routines that run later need OpenPort. The
// outcome is read back from the loader's state, the recorded popups, Status(), Commands() and
// Log(). Where a test compares the log, it closes it first. Whole-log comparisons start with
// kHeader, whose two lines end in a bare carriage return.
const char kHeader[] = "LOG SEQUENCE FLASH Velmar\r==========================\r";

using Discovery = SimFixture;

// --- Discovery ------------------------------------------------------------------

TEST_F(Discovery, EmptyListingShowsAucunComAndReturnsMinusOne) {
  // A second loader is built on the fixture's panels, port layer and clock, so its popups land
  // where the test can read them while its own state starts fresh.
  Start();
  devices = std::make_unique<PluggedDevices>(std::vector<UsbSerialDevice>{});
  Services s{panels, com, *devices, clock, runner};
  Loader empty(s);
  // The panel handle is borrowed from the fixture's loader, because this loader has created no
  // panel of its own.
  empty.st.ui.panel1 = loader->st.ui.panel1;
  empty.log.Open("Velmar.log");
  EXPECT_EQ(detection_COM(empty.Run()), velmar::Discovery::NoInstrument);
  EXPECT_EQ(empty.st.shared.portCom, 0);
  ASSERT_EQ(panels.Popups().size(), 1u);
  EXPECT_EQ(panels.Popups()[0].title, "ERREUR");
  EXPECT_EQ(panels.Popups()[0].text, Texte(Msg::AucunCOM, 0));
  empty.log.Close();
  std::string line = std::string("ERREUR : ") + Texte(Msg::AucunCOM, 0) + "\n", logged;
  // The log holds a carriage return before each line feed, so a message ending in "\n" is expected
  // as "\r\n".
  for (char ch : line) logged += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_EQ(Log(), kHeader + logged);
}

// One listing and what discovery must make of it. The name becomes part of the test's name, so it
// has to be unique and made of letters and digits.
struct ListingCase {
  const char* name;
  friend void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> descriptions;  // "SIM" stands for the instrument's node
  bool portOpen;                          // portCom > 0 at the end
  // Counts only the popups whose text is IdentUSB; other popups do not affect the case.
  int identPopups;
};

class Listing : public SimFixture, public ::testing::WithParamInterface<ListingCase> {};

// Each description is paired with the same working node, so the text alone decides whether the
// port is opened.
TEST_P(Listing, DescriptionsDecide) {
  const ListingCase& c = GetParam();
  Start();
  loader->run().flag_clean = 1;  // discovery alone, no preparation
  std::vector<UsbSerialDevice> list;
  for (auto& d : c.descriptions) list.push_back({d, sim.node()});
  FixedDeviceLister lister(list);
  Services s{panels, com, lister, clock, runner};
  Loader l(s);
  l.st.ui.panel1 = loader->st.ui.panel1;
  // The flag belongs to one loader's run. Setting it on the fixture's loader does not reach l,
  // which is the one that runs here.
  l.run().flag_clean = 1;
  EXPECT_EQ(detection_COM(l.Run()), c.portOpen ? velmar::Discovery::Ready : velmar::Discovery::NotReady);
  EXPECT_EQ(l.st.shared.portCom > 0, c.portOpen);
  int ident = 0;
  for (auto& t : panels.PopupTexts()) ident += t == Texte(Msg::IdentUSB, 0);
  EXPECT_EQ(ident, c.identPopups);
  // The port was opened through l, and the fixture's loader does not hold its number, so the test
  // closes it itself.
  if (l.st.shared.portCom > 0) com.CloseCom(l.st.shared.portCom);
}

// A name containing "velmar" in either case opens the port; a generic "USB <-> Serial" met before
// that gives one popup but does not stop the scan. GenericBeforeInstrument therefore expects both
// an open port and one popup. In the last case the match is the eleventh entry, after ten that
// mean nothing.
INSTANTIATE_TEST_SUITE_P(
    Discovery, Listing,
    ::testing::Values(ListingCase{"Instrument", {"Velmar K7294"}, true, 0},
                      ListingCase{"AnyCase", {"the VELMAR bridge"}, true, 0},
                      ListingCase{"GenericIdentifier", {"FT232R USB <-> Serial"}, false, 1},
                      ListingCase{"GenericIdentifierAnyCase", {"usb <-> serial"}, false, 1},
                      // Once the instrument answered, a later generic adapter changes nothing.
                      ListingCase{"GenericAfterInstrumentKeepsThePort", {"Velmar", "USB <-> Serial"}, true, 0},
                      ListingCase{"GenericBeforeInstrument", {"USB <-> Serial", "Velmar"}, true, 1},
                      ListingCase{"UnrelatedDevice", {"Arduino Uno"}, false, 0},
                      ListingCase{"ElevenDevicesAllScanned",
                                  {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "Velmar"}, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// With flag_clean set, the probe is the only exchange, which is why the status and the whole log
// can be compared exactly.
TEST_F(Discovery, PromptFoundShowsPortLightAndLogsTheProbe) {
  Start();
  loader->run().flag_clean = 1;
  EXPECT_EQ(detection_COM(loader->Run()), velmar::Discovery::Ready);
  ASSERT_GT(loader->st.shared.portCom, 0);
  EXPECT_EQ(Status(), "\r\nzantor#5$");
  EXPECT_EQ(panels.Text(loader->st.ui.panel1, MAIN_PORT), "ttyVELMAR0");
  EXPECT_EQ(panels.Value(loader->st.ui.panel1, MAIN_BOOT_LED), 1.0);
  EXPECT_EQ(panels.Label(loader->st.ui.panel1, MAIN_BOOT_LED), "Boot : On");
  loader->log.Close();
  // The status shows the answer as received, "\r\nzantor#5$". In the log each line feed gains a
  // carriage return, so the same answer starts with "\r\r\n", and so does the line end after it.
  EXPECT_EQ(Log(), std::string(kHeader) + "\r\r\nzantor#5$\r\r\n");
}

// A port that never answers the probe is no instrument: nothing more is sent to it.
TEST_F(Discovery, SilentInstrumentIsNoInstrument) {
  Start({"--fault", "silent"});
  EXPECT_EQ(detection_COM(loader->Run()), velmar::Discovery::NoInstrument);
  // The node was listed and exists, but the failed probe must leave portCom at 0 so that later
  // steps see no port.
  EXPECT_EQ(loader->st.shared.portCom, 0);
  EXPECT_EQ(panels.PopupTexts(), std::vector<std::string>{Texte(Msg::AucunCOM, 0)});
  EXPECT_EQ(Commands(), "");  // no preparation ran
  loader->log.Close();
  std::string line = std::string("ERREUR : ") + Texte(Msg::AucunCOM, 0) + "\n", logged;
  for (char ch : line) logged += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_EQ(Log(), kHeader + logged);
}

// The description matches but the path cannot be opened. The popup is the same as for a silent
// instrument; the result, NotReady instead of NoInstrument, and the status hint tell the two
// apart.
TEST_F(Discovery, MissingDeviceNodeIsAPortFailure) {
  Start();
  FixedDeviceLister lister({{"Velmar", dir / "no-such-tty"}});
  Services s{panels, com, lister, clock, runner};
  Loader l(s);
  l.st.ui.panel1 = loader->st.ui.panel1;
  EXPECT_EQ(detection_COM(l.Run()), velmar::Discovery::NotReady);
  EXPECT_EQ(l.st.shared.portCom, 0);
  EXPECT_EQ(panels.PopupTexts(), std::vector<std::string>{Texte(Msg::AucunCOM, 0)});
  EXPECT_NE(Status().find("is the instrument plugged in"), std::string::npos);
}

// flag_clean is left alone here, so finding the prompt leads on to the preparation commands.
TEST_F(Discovery, DiscoveryPreparesTheInstrumentAndReadsItsSerialNumber) {
  Start({"--serial", "12345"});
  EXPECT_EQ(detection_COM(loader->Run()), velmar::Discovery::Ready);
  ASSERT_GT(loader->st.shared.portCom, 0);
  EXPECT_EQ(loader->run().id.NumSerie, 12345);
  EXPECT_EQ(loader->run().id.versM16C, 7);
  // The order counts: both marker files are created before production mode is left, and the serial
  // number is read last.
  EXPECT_EQ(Commands(), "\ntouch /etc/.no_mdbfsd\ntouch /etc/.prod\nunprod\nbtb -f /usr/share/btb/.fsetup snum.val\n");
  // \xE9 is the single-byte Latin-1 e acute, so the status text is compared as bytes and not as
  // UTF-8.
  EXPECT_NE(Status().find("Le num\xE9ro de s\xE9rie est  12345 "), std::string::npos);
}

// --- Production mode and restarts ------------------------------------------------

TEST_F(Discovery, ModeBootLogsEchoAndAnswer) {
  Start();
  OpenPort();
  EXPECT_EQ(ModeBoot(loader->Run(), 1), ModeSwitch::Switched);
  EXPECT_EQ(ModeBoot(loader->Run(), 0), ModeSwitch::Switched);
  loader->log.Close();
  // The echo ends at its bare carriage return, then the answer's "\r\n" is logged as "\r\r\n". The
  // two exchanges follow each other with nothing in between.
  EXPECT_EQ(Log(), std::string(kHeader) + "prod\rprod: done\r\r\nzantor#5$unprod\runprod: done\r\r\nzantor#5$");
}

// Under this fault the switch to production mode gets no prompt, and ModeBoot must report that
// instead of assuming the mode changed.
TEST_F(Discovery, ModeBootWithoutAnswerFails) {
  Start({"--fault", "prod-fails-until-restart"});
  OpenPort();
  EXPECT_EQ(ModeBoot(loader->Run(), 1), ModeSwitch::NoPrompt);
}

// One manual restart: which popup is shown, what the user does, and the outcome. The last two
// fields have defaults, so plain cases can leave them out.
struct RestartCase {
  const char* name;
  friend void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }
  bool threeKeyPopup;  // Reboot3T, else Reboot4T
  int keys;            // what the user's hands press (0: nothing)
  bool answerNext;     // false: the popup is closed / input ends
  // The RestartResult as a number: 0 when the expected prompt came back, -1 when it did not.
  int result;
  bool stalePrompt = false;     // the instrument printed a prompt before the popup
  bool keysBeforeNext = false;  // pressed while the popup is up, as on a real instrument
};

class Restart : public SimFixture, public ::testing::WithParamInterface<RestartCase> {};

// Two hooks play the user. onNext runs while the popup is up and pressKeys is the loader's own
// request for keys; keysBeforeNext picks which of them presses, so the keys are pressed in one
// place only.
TEST_P(Restart, JudgedOnTheRestartPrompt) {
  const RestartCase& c = GetParam();
  Start();
  OpenPort();
  // Capturing c by value copies the case into the hook, which is stored in the loader.
  loader->pressKeys = [this, c](Keys) {
    if (c.keys && !c.keysBeforeNext) sim.PressKeys(c.keys);
  };
  panels.onNext = [&](int, const std::string& text) {
    EXPECT_EQ(text, Texte(c.threeKeyPopup ? Msg::Instruc : Msg::Instruc4, 0));
    // The flag of the popup on show must be 1 while it is up; both flags are checked to be 0 again
    // after the call.
    EXPECT_EQ(c.threeKeyPopup ? loader->st.shared.flag_Reboot3T.load() : loader->st.shared.flag_Reboot4T.load(), 1);
    if (c.keys && c.keysBeforeNext) sim.PressKeys(c.keys);  // answered once the prompt is out
    // False stands for a popup closed without Next.
    return c.answerNext;
  };
  // The queued "zantor#5$" is the very prompt a three-key restart waits for. If it were still
  // counted after the popup, a restart that never happened would pass.
  if (c.stalePrompt) {
    com.ComWrtByte(loader->st.shared.portCom, '\r');
    clock.Wait(1.0);  // the instrument's "zantor#5$" is queued, unread
  }
  // Both results are cast to int so that one table column serves either function.
  const int r = static_cast<int>(c.threeKeyPopup ? Reboot3T(loader->Run()) : Reboot4T(loader->Run()));
  EXPECT_EQ(r, c.result);
  EXPECT_EQ(loader->st.shared.flag_Reboot3T, 0);
  EXPECT_EQ(loader->st.shared.flag_Reboot4T, 0);
  loader->log.Close();
  bool marker = Log().find("##### manual reboot #####\r\r\n") != std::string::npos;
  // The marker depends on Next alone: it is logged even when no prompt follows, and is absent when
  // the popup was closed.
  EXPECT_EQ(marker, c.answerNext);
  if (r == 0) {
    EXPECT_NE(Status().find("boot ROM"), std::string::npos);
  }
}

// The number of keys selects the boot stage, and the popup selects the prompt expected. In
// BootloaderPromptFailsThreeKeyCheck four keys answer the three-key popup, so a prompt does arrive
// but from the wrong stage, and the result is -1.
INSTANTIATE_TEST_SUITE_P(
    Restarts, Restart,
    ::testing::Values(RestartCase{"ThreeKeys", true, 3, true, 0}, RestartCase{"FourKeys", false, 4, true, 0},
                      RestartCase{"BootloaderPromptFailsThreeKeyCheck", true, 4, true, -1},
                      RestartCase{"NormalPromptFailsFourKeyCheck", false, 3, true, -1},
                      RestartCase{"NoRestartNoPrompt", true, 0, true, -1},
                      RestartCase{"ClosedPopupIsNeverAConfirmation", true, 3, false, -1},
                      RestartCase{"PromptFromBeforeThePopupNeverPasses", true, 0, true, -1, true},
                      RestartCase{"KeysPressedBeforeNextCount", true, 3, true, 0, true, true},
                      RestartCase{"FourKeysPressedBeforeNextCount", false, 4, true, 0, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Discovery, RestartPromptSplitByNulStillCounts) {
  // The length is given because the text holds a NUL: 6 bytes of "boot\r\n", 7 of "zantor#", the
  // NUL and the "5" make 15. The literal is split before "5" because "\05" would be read as one
  // octal escape.
  EXPECT_TRUE(Contains(CleanAnswer(reinterpret_cast<const uint8_t*>("boot\r\nzantor#\0" "5"), 15), "zantor#5"));
  EXPECT_TRUE(Contains("ZANTOR#5$", "zantor#5"));
  EXPECT_FALSE(Contains("zantor#$", "zantor#5"));
}

// OpenPort is left out on purpose, so portCom is 0 and the user must not be asked to press keys.
TEST_F(Discovery, ThreeKeyRestartWithNoPortFailsAtOnce) {
  Start();
  EXPECT_EQ(Reboot3T(loader->Run()), RestartResult::NotBack);
  EXPECT_EQ(panels.nextWaits, 0);
}

// --- Identity ----------------------------------------------------------------------

struct IdentityCase {
  const char* name;
  friend void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> simArgs;
  int serial;        // NumSerie known to the loader
  int listed;        // entry of tab_num (0: none)
  int after;         // afterProgramming
  // Preset to 6 in the failing cases, so the expected 0 shows that a failed reading clears an
  // earlier version.
  int versBefore;
  int result, versM16C, rep_m16C;
  const char* line;  // hardware line, "" for none
};

// Joins the simulator fixture with a table row, as value-parameterized tests require.
class Identity : public SimFixture, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(Identity, HardwareVersionFromDumpAndSerial) {
  const IdentityCase& c = GetParam();
  Start(c.simArgs);
  OpenPort();
  loader->run().id.NumSerie = c.serial;
  if (c.listed) {
    // length_tab says how many entries of tab_num count, so both are set together.
    loader->st.cfg.tab_num[0] = c.listed;
    loader->st.cfg.length_tab = 1;
  }
  loader->run().id.versM16C = c.versBefore;
  loader->st.shared.rep_m16C = 5;  // neither value the routine sets
  EXPECT_EQ(static_cast<int>(Lect_Num_idm16C(loader->Run(), c.after)), c.result);
  EXPECT_EQ(loader->run().id.versM16C, c.versM16C);
  EXPECT_EQ(loader->st.shared.rep_m16C, c.rep_m16C);
  // An empty line means the word "hardware" must not appear in the status at all.
  if (*c.line) {
    EXPECT_NE(Status().find(c.line), std::string::npos);
  } else {
    EXPECT_EQ(Status().find("hardware"), std::string::npos);
  }
}

// For serial 12345 the dumped digit decides. Serial 5000 overrides it: 6 when unlisted, although
// the dump says 7, and 7 when listed, although it says 6. A blank dump reads "f" and gives 7, with
// rep_m16C 0 at first and 99 after programming. In CannotAfterProgramming rep_m16C stays at the
// preset 5.
INSTANTIATE_TEST_SUITE_P(
    M16C, Identity,
    ::testing::Values(
        IdentityCase{"Digit6HighSerial", {"--hardware", "6"}, 12345, 0, 0, 0, 0, 6, 0, "\r\nhardware = 6\r\n"},
        IdentityCase{"Digit7HighSerial", {"--hardware", "7"}, 12345, 0, 0, 0, 0, 7, 0, "\r\nhardware = 7\r\n"},
        IdentityCase{"LowSerialUnlistedIs6", {"--hardware", "7"}, 5000, 0, 0, 0, 0, 6, 0, "hardware = 6"},
        IdentityCase{"LowSerialListedIs7", {"--hardware", "6"}, 5000, 5000, 0, 0, 0, 7, 0, "hardware = 7"},
        // 0 is a serial number that did not read: no old instrument's, the digit stands.
        IdentityCase{"SerialZeroIsUnread", {"--hardware", "7"}, 0, 0, 0, 0, 0, 7, 0, "hardware = 7"},
        IdentityCase{"BlankFirstReading", {"--fault", "blank-m16c"}, 12345, 0, 0, 0, 0, 7, 0, "hardware = f"},
        IdentityCase{"BlankAfterProgramming", {"--fault", "blank-m16c"}, 5000, 0, 1, 0, 0, 7, 99, "hardware = f"},
        IdentityCase{"CannotFirstReading", {"--fault", "identity-cannot"}, 12345, 0, 0, 6, 0, 0, 99, ""},
        IdentityCase{"CannotAfterProgramming", {"--fault", "identity-cannot"}, 12345, 0, 1, 6, 0, 0, 5, ""},
        IdentityCase{"NoPrompt", {"--fault", "no-prompt-after=od -hx"}, 12345, 0, 0, 6, -1, 0, 99, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Discovery, ArmIdentityIsShownAndLogged) {
  Start();
  OpenPort();
  // The version passed in differs from the one the instrument reports. That difference is no
  // failure: the result is still Read and the application partition is kept.
  EXPECT_EQ(Lect_Arm7(loader->Run(), "Mk7294v01r09b05"), ArmIdentity::Read);
  EXPECT_NE(Status().find("Mk7294v01r08b"), std::string::npos);
  EXPECT_EQ(SimFile("hdc.img").empty(), false);
}

TEST_F(Discovery, MissingArmPromptErasesTheApplicationPartitionOnRecord) {
  Start({"--fault", "no-prompt-after=od -c"});
  OpenPort();
  // Only the history path is set; the erasures record is expected beside it in the same folder.
  loader->ledgerPath = dir / "Velmar-history.jsonl";
  loader->run().report.Begin("update", StepsOf(loader->st.cfg), loader->st.cfg.idCodesApplied);
  // Checked beforehand, so that an empty image afterwards can only come from the erase.
  ASSERT_FALSE(SimFile("hdc.img").empty());
  EXPECT_EQ(Lect_Arm7(loader->Run(), ""), ArmIdentity::Erased);
  EXPECT_EQ(SimFile("hdc.img"), "");
  EXPECT_EQ(panels.PopupTexts(), std::vector<std::string>{Texte(Msg::ErreurVerM16C, 0)});
  loader->log.Close();
  EXPECT_NE(Log().find("boot -e /dev/hd/hdc\r\r\n"), std::string::npos);
  // Both records say so: the next update of this instrument writes the partition again.
  for (const char* record : {"Velmar-history.jsonl", "Velmar-erasures.jsonl"})
    EXPECT_NE(ReadFile(dir / record).find(R"("event":"erase")"), std::string::npos) << record;
}

// Without a record of it, the erase is not sent: nothing would tell the next start.
TEST_F(Discovery, AnEraseThatCannotBeRecordedIsNotSent) {
  Start({"--fault", "no-prompt-after=od -c"});
  OpenPort();
  loader->ledgerPath = dir / "Velmar-history.jsonl";
  loader->run().report.Begin("update", StepsOf(loader->st.cfg), loader->st.cfg.idCodesApplied);
  // A directory with the record's name makes writing that file fail.
  std::filesystem::create_directories(dir / "Velmar-erasures.jsonl");
  const std::string before = SimFile("hdc.img");
  // The result is Erased here too. The unchanged image and the log are what show that no command
  // went out.
  EXPECT_EQ(Lect_Arm7(loader->Run(), ""), ArmIdentity::Erased);
  EXPECT_EQ(SimFile("hdc.img"), before);
  loader->log.Close();
  EXPECT_EQ(Log().find("boot -e"), std::string::npos);
  EXPECT_NE(Log().find(Texte(Msg::EraseNotRecorded, 0)), std::string::npos);
}

// An answer that says the file is missing still ends in a prompt, so it counts as Read. A missing
// prompt is what leads to the erase.
TEST_F(Discovery, ArmIdentityThatCannotBeReadStillSucceeds) {
  Start();
  OpenPort();
  // An erased application partition leaves no identity file.
  EXPECT_EQ(EnvoiCommande(loader->link, "boot -e /dev/hd/hdc\r", 500.0, kModeAnswer), ShellResult::Answered);
  ASSERT_TRUE(sim.PressKeys(4));
  // Drops the boot text and prompt queued by the restart, so that Lect_Arm7 reads the answer to
  // its own command.
  com.FlushInQ(loader->st.shared.portCom);
  EXPECT_EQ(Lect_Arm7(loader->Run(), ""), ArmIdentity::Read);
  loader->log.Close();
  EXPECT_NE(Log().find("cannot open"), std::string::npos);
}

}  // namespace
}  // namespace velmar::test
