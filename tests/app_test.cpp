// Start-up, configuration, log, staging, driver installation, shutdown, catalogue.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "app/loader.h"
#include "app/release.h"
#include "support/loader_fixture.h"
#include "catalogue/catalogue.h"

namespace velmar::test {
namespace {

// The log starts with exactly these bytes. Header lines end in a bare CR while the messages logged
// after them end in CR LF, so a test can compare the whole log with this constant to show that a
// run logged nothing else, or count CR LF pairs without counting the header.
const char kHeader[] = "LOG SEQUENCE FLASH Velmar\r==========================\r";

// Ends every line with CR LF, the last one too, so the same helper builds both the ini a test
// writes and the bytes it expects back. An empty list gives an empty string, which is an ini that
// exists with nothing in it, not a missing one.
std::string IniOf(const std::vector<std::string>& lines) {
  std::string s;
  for (auto& l : lines) s += l + "\r\n";
  return s;
}

using AppStart = LoaderFixture;

// No ini is written before the run. The four images are the ones the default steps (application
// and M16C) need; the storage, R8C and bootloader images are absent and must not matter.
TEST_F(AppStart, MissingIniGivesEnglishAndWritesTheFourteenLines) {
  Firmware({"k7294_at91m55800_flash_VAI.bin", "k7294_at91m55800_flash_VAA.bin", "zantor_mxt_stdln_VAI.mot",
            "zantor_mxt_stdln_VAA.mot"});
  EXPECT_EQ(RunMain(), 0);
  EXPECT_EQ(panels.Title(1), "Loader for Velmar  v2.00.2/1.09.5 Pack1 ");
  // The order is: installer flag, the four step flags (data, application, M16C, R8C), the
  // language, a count with the R8C version, two checksums, then the end mark, with "*" between the
  // groups. With no ini the language is written as 1; an ini that exists but is empty gives 0, as
  // the "Empty" case below shows.
  EXPECT_EQ(Ini(), IniOf({"0", "*", "0", "1", "1", "0", "*", "1", "*", "0 0", "*", "54759328", "59144542", "***"}));
  EXPECT_TRUE(runner.calls.empty());
  EXPECT_EQ(Log(), kHeader);
  // The generic copies are gone after shutdown, the variant files stay.
  EXPECT_FALSE(FileExists(dir / "version/k7294_at91m55800_flash.bin"));
  EXPECT_TRUE(FileExists(dir / "version/k7294_at91m55800_flash_VAI.bin"));
}

struct IniCase {
  // Also becomes the suffix of the generated test name, so it must be unique in the suite and hold
  // nothing but letters, digits and underscores. PrintTo makes GoogleTest show this name instead
  // of a dump of the struct.
  const char* name;
  friend void PrintTo(const IniCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> in;
  std::vector<std::string> out;  // written back at exit
  // The rows fill these by position, so a change of order here silently shifts every row. "1, 1,
  // 1, 1, 1, 1, 0, 0" reads as language 1, four steps on, boot on, R8C version 0 and an empty
  // table.
  int langue, ProgData, ProgAppli, ProgM16C, ProgR8C, ProgBoot, versR8C, length_tab;
};

class IniCases : public LoaderFixture, public ::testing::WithParamInterface<IniCase> {};

TEST_P(IniCases, ReadAndWrittenBack) {
  const IniCase& c = GetParam();
  // With every image in place no missing-file path is taken, so the outcome depends on the ini
  // alone.
  AllFirmware();
  WriteFile(dir / "Velmar-loader.ini", IniOf(c.in));
  EXPECT_EQ(RunMain(), 0);
  // The state is inspected after RunMain has returned, so it holds what shutdown left, not what
  // was first read. That is why a boot run that read 2, 4, 6, 8 is expected to show 1 in all four
  // step flags, with ProgBoot still 1.
  const LoaderState& s = loader->st;
  EXPECT_EQ(s.cfg.langue, c.langue);
  EXPECT_EQ(s.cfg.ProgData, c.ProgData);
  EXPECT_EQ(s.cfg.ProgAppli, c.ProgAppli);
  EXPECT_EQ(s.cfg.ProgM16C, c.ProgM16C);
  EXPECT_EQ(s.cfg.ProgR8C, c.ProgR8C);
  EXPECT_EQ(s.cfg.ProgBoot, c.ProgBoot);
  EXPECT_EQ(s.cfg.versR8C, c.versR8C);
  EXPECT_EQ(s.cfg.length_tab, c.length_tab);
  // Checked for every row, including those whose checksum lines are zero, unreadable or not
  // reached: a fallback must have filled both in.
  EXPECT_NE(s.cfg.CV6, 0);
  EXPECT_NE(s.cfg.CV7, 0);
  EXPECT_EQ(Ini(), IniOf(c.out));
}

// The end of an ini with an empty table. The two numbers are the checksums the program writes when
// the ini is missing, is empty or holds zeros, so a change of those defaults must be made here
// too.
const std::vector<std::string> kTail = {"*", "54759328", "59144542", "***"};
// Takes its first list by value, so the shared kTail and the callers' lists stay as they were.
// Calls are nested to put table entries behind the tail.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// In "HexFieldCounts" the line "12 d" yields R8C version 13, as the second number is hex, and
// comes back as "13 d": the first number went up by one, while "0 0" stays "0 0" elsewhere. With
// an unreadable language the version stays 0 and "39 27" is kept, yet the one entry behind "***"
// is still loaded, so length_tab is 1. Language 4 has texts in the catalogue but is replaced by 1
// when it comes from the ini.
INSTANTIATE_TEST_SUITE_P(
    Ini, IniCases,
    ::testing::Values(
        IniCase{"Empty", {}, Join({"0", "*", "0", "1", "1", "0", "*", "0", "*", "0 0"}, kTail), 0, 0, 1, 1, 0, 0, 0, 0},
        IniCase{"BootProgramming",
                Join({"0", "*", "2", "4", "6", "8", "*", "1", "*", "0 0"}, kTail),
                // The flags as shutdown leaves them: boot mode lasts one run.
                Join({"0", "*", "1", "1", "1", "1", "*", "1", "*", "0 0"}, kTail), 1, 1, 1, 1, 1, 1, 0, 0},
        IniCase{"AllZeroKeepsAppliAndM16C",
                Join({"0", "*", "0", "0", "0", "0", "*", "2", "*", "0 0"}, kTail),
                Join({"0", "*", "0", "1", "1", "0", "*", "2", "*", "0 0"}, kTail), 2, 0, 1, 1, 0, 0, 0, 0},
        IniCase{"HexFieldCounts",
                Join({"0", "*", "1", "1", "1", "1", "*", "1", "*", "12 d"}, kTail),
                Join({"0", "*", "1", "1", "1", "1", "*", "1", "*", "13 d"}, kTail), 1, 1, 1, 1, 1, 0, 13, 0},
        // Reading stops at the first unreadable field; the lines not read go back as they
        // were, and the language is written as chosen.
        IniCase{"StopsAtFirstUnreadableField",
                {"0", "*", "1", "1", "1", "0", "*", "x", "*", "5 5", "*", "77", "88", "***"},
                {"0", "*", "1", "1", "1", "0", "*", "0", "*", "5 5", "*", "77", "88", "***"}, 0, 1, 1, 1, 0, 0, 0, 0},
        IniCase{"UnreadableLanguageKeepsTheReleasesChecksumsAndR8CVersion",
                {"0", "*", "1", "1", "1", "1", "*", "x", "*", "39 27", "*", "4974355", "5544001", "***", "1234", "*****"},
                {"0", "*", "1", "1", "1", "1", "*", "0", "*", "39 27", "*", "4974355", "5544001", "***", "1234", "*****"},
                0, 1, 1, 1, 1, 0, 0, 1},
        IniCase{"UnreadableChecksumKeepsItsLineAndTheNext",
                {"0", "*", "0", "1", "1", "0", "*", "2", "*", "39 27", "*", "x4974355", "5544001", "***"},
                {"0", "*", "0", "1", "1", "0", "*", "2", "*", "39 27", "*", "x4974355", "5544001", "***"},
                2, 0, 1, 1, 0, 0, 0x27, 0},
        // Nothing read: every line but shutdown's own goes back as it was, the lines that
        // select the bootloader and a table behind a line that is not "***" included.
        IniCase{"UnreadableFirstLineKeepsTheRest",
                {".", "*", "2", "4", "6", "8", "*", "2", "*", "12 c", "*", "0", "0", "**", "99"},
                {"0", "*", "2", "4", "6", "8", "*", "0", "*", "12 c", "*", "0", "0", "**", "99"},
                0, 0, 1, 1, 0, 0, 0, 0},
        IniCase{"UnreadableProgrammingStepWithTheBootloaderConsumed",
                {"0", "*", "2", "4", "6", "8", "*", "1", "*", "zz", "*", "4974355", "5544001", "***"},
                {"0", "*", "1", "1", "1", "1", "*", "1", "*", "zz", "*", "4974355", "5544001", "***"},
                1, 1, 1, 1, 1, 1, 0, 0},
        IniCase{"ZeroChecksumsFallBack",
                {"0", "*", "0", "1", "1", "0", "*", "1", "*", "0 0", "*", "0", "0", "***"},
                Join({"0", "*", "0", "1", "1", "0", "*", "1", "*", "0 0"}, kTail), 1, 0, 1, 1, 0, 0, 0, 0},
        IniCase{"LanguageOutsideSelectorsFallsBackToEnglish",
                Join({"0", "*", "0", "1", "1", "0", "*", "4", "*", "0 0"}, kTail),
                Join({"0", "*", "0", "1", "1", "0", "*", "1", "*", "0 0"}, kTail), 1, 0, 1, 1, 0, 0, 0, 0},
        IniCase{"TableRoundTripsSkippingEmptyLinesAndTrailingText",
                Join(Join({"0", "*", "0", "1", "1", "0", "*", "1", "*", "0 0"}, kTail), {"1234", "", "12x", "9876", "*****"}),
                Join(Join({"0", "*", "0", "1", "1", "0", "*", "1", "*", "0 0"}, kTail), {"1234", "12", "9876", "*****"}),
                1, 0, 1, 1, 0, 0, 0, 3},
        // Past the signed 32-bit range an entry is held as the largest one, and every
        // later entry survives the next start.
        IniCase{"TableEntryPastThirtyTwoBitsKeepsTheRest",
                Join(Join({"0", "*", "0", "1", "1", "0", "*", "1", "*", "0 0"}, kTail),
                     {"4294967295", "99999999999999999999", "2147483648", "1234", "*****"}),
                Join(Join({"0", "*", "0", "1", "1", "0", "*", "1", "*", "0 0"}, kTail),
                     {"2147483647", "2147483647", "2147483647", "1234", "*****"}),
                1, 0, 1, 1, 0, 0, 0, 4},
        IniCase{"FileEndingAfterStarsHasNoTable",
                Join({"0", "*", "0", "1", "1", "0", "*", "1", "*", "0 0"}, kTail),
                Join({"0", "*", "0", "1", "1", "0", "*", "1", "*", "0 0"}, kTail), 1, 0, 1, 1, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppStart, TableKeepsTheFirstHundredEntries) {
  AllFirmware();
  std::vector<std::string> lines = Join({"0", "*", "0", "1", "1", "0", "*", "1", "*", "0 0"}, kTail);
  // Entries run from 100 to 229, so entry i holds 100 + i: the last one kept, index 99, is 199,
  // and 200 is the first one dropped.
  for (int i = 0; i < 130; ++i) lines.push_back(std::to_string(100 + i));
  lines.push_back("*****");
  WriteFile(dir / "Velmar-loader.ini", IniOf(lines));
  RunMain();
  EXPECT_EQ(loader->st.cfg.length_tab, 100);
  EXPECT_EQ(loader->st.cfg.tab_num[99], 199);
  std::string ini = Ini();
  // 199 must be followed at once by the end mark, which shows that the table is closed properly
  // after the cut. The CR LF around 200 in the next check makes it match a whole line and not
  // digits inside another number.
  EXPECT_NE(ini.find("\r\n199\r\n*****\r\n"), std::string::npos);
  EXPECT_EQ(ini.find("\r\n200\r\n"), std::string::npos);
}

// The step values 2, 4, 6, 8 select the bootloader. Since its image is the one file supplied, a
// check of any other image would raise a popup and fail the test.
TEST_F(AppStart, BootProgrammingChecksOnlyTheBootloaderAndDimsTheGroups) {
  Firmware({"zantor_bootloader.bin"});
  WriteFile(dir / "Velmar-loader.ini", IniOf(Join({"0", "*", "2", "4", "6", "8", "*", "1", "*", "0 0"}, kTail)));
  RunMain();
  EXPECT_TRUE(panels.Popups().empty());
  EXPECT_EQ(loader->st.shared.nbMin, 3);
  for (int c : {MAIN_DATA_GROUP, MAIN_APPLI_ERASE, MAIN_MEASURE_TITLE}) EXPECT_TRUE(panels.Dimmed(1, c)) << c;
  EXPECT_FALSE(panels.Dimmed(1, MAIN_UPGRADE));
}

TEST_F(AppStart, MissingR8CImageShowsOnePopupLogsItsPathAndSkipsTheEventLoop) {
  Firmware({"k7294_at91m55800_flash_VAI.bin", "k7294_at91m55800_flash_VAA.bin", "zantor_mxt_stdln_VAI.mot",
            "zantor_mxt_stdln_VAA.mot"});
  WriteFile(dir / "Velmar-loader.ini", IniOf(Join({"0", "*", "0", "1", "1", "1", "*", "1", "*", "0 0"}, kTail)));
  EXPECT_EQ(RunMain(/*closeAtOnce=*/false), 0);
  auto popups = panels.Popups();
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0].title, "ERROR");
  EXPECT_EQ(popups[0].text, "Cannot find file.");
  std::string path = JoinPath(dir / "version", "R8C-K7294.mot");  // as the OS writes paths
  EXPECT_EQ(Log(), std::string(kHeader) + "Cannot find file. on " + path + "\r\n");
  // The popup says that a file is missing, the status box which one.
  EXPECT_EQ(panels.Text(loader->st.ui.panel1, MAIN_STATUS), "Cannot find file. " + path + "\n");
  EXPECT_TRUE(FileExists(dir / "Velmar-loader.ini"));
}

TEST_F(AppStart, MissingBootloaderIsNamedInTheStatusBoxThoughNotLogged) {
  WriteFile(dir / "Velmar-loader.ini", IniOf(Join({"0", "*", "2", "4", "6", "8", "*", "1", "*", "0 0"}, kTail)));
  RunMain(/*closeAtOnce=*/false);
  ASSERT_EQ(panels.Popups().size(), 1u);
  EXPECT_EQ(panels.Popups()[0].text, "Cannot find file.");
  EXPECT_EQ(panels.Text(loader->st.ui.panel1, MAIN_STATUS),
            "Cannot find file. " + JoinPath(dir / "version", "zantor_bootloader.bin") + "\n");
  EXPECT_EQ(Log(), kHeader);
}

TEST_F(AppStart, EveryMissingFileHasItsPopupAndTheBootloaderIsNotLogged) {
  WriteFile(dir / "Velmar-loader.ini", IniOf(Join({"0", "*", "1", "1", "1", "0", "*", "2", "*", "0 0"}, kTail)));
  RunMain(false);
  EXPECT_EQ(panels.Popups().size(), 6u);  // two storage, two application, two M16C images
  EXPECT_EQ(panels.Popups()[0].text, "Datei kann nicht gefunden werden.");
  std::string log = Log();
  size_t lines = 0;
  for (size_t at = 0; (at = log.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  EXPECT_EQ(lines, 6u);
  // Each one named in the status box, in the popup's words.
  const std::string status = panels.Text(loader->st.ui.panel1, MAIN_STATUS);
  for (const char* name : {"hddimg_k7294_DeEnEsFrIt_VAI.bin", "hddimg_k7294_DeEnEsFrIt_VAA.bin",
                           "k7294_at91m55800_flash_VAI.bin", "k7294_at91m55800_flash_VAA.bin", "zantor_mxt_stdln_VAI.mot",
                           "zantor_mxt_stdln_VAA.mot"})
    EXPECT_NE(status.find("Datei kann nicht gefunden werden. " + JoinPath(dir / "version", name) + "\n"), std::string::npos)
        << name << "\n" << status;
}

TEST_F(AppStart, StagingCopiesTheVaiVariantUnderTheGenericNames) {
  AllFirmware();
  WriteFile(dir / "Velmar-loader.ini", IniOf(Join({"0", "*", "1", "1", "1", "1", "*", "1", "*", "0 0"}, kTail)));
  // Staging is called directly because a full run deletes the generic copies at shutdown. The
  // program folder, normally set during start-up, must therefore be set by hand, and ReadConfig
  // must come first, since the step flags decide which images are staged.
  loader->st.ui.RepBuff = dir.path();
  ReadConfig(*loader);
  ASSERT_TRUE(CheckAndStageFirmware(*loader));
  // Each supplied image contains "image " and its own file name, so the content of a generic copy
  // tells which variant it came from. The storage image is staged in both variants, the VAA one
  // under a suffixed name.
  EXPECT_EQ(ReadFile(dir / "version/hddimg_K7294.bin"), "image hddimg_k7294_DeEnEsFrIt_VAI.bin");
  EXPECT_EQ(ReadFile(dir / "version/hddimg_K7294_VAA.bin"), "image hddimg_k7294_DeEnEsFrIt_VAA.bin");
  EXPECT_EQ(ReadFile(dir / "version/k7294_at91m55800_flash.bin"), "image k7294_at91m55800_flash_VAI.bin");
  EXPECT_EQ(ReadFile(dir / "version/zantor_mxt_stdln.mot"), "image zantor_mxt_stdln_VAI.mot");
}

TEST_F(AppStart, FirstInstallRunsTheInstallerOnceAndWritesZero) {
  AllFirmware();
  // The leading "1" asks for the driver installation. It must come back as "0", or the installer
  // would run again at every start.
  WriteFile(dir / "Velmar-loader.ini", IniOf(Join({"1", "*", "0", "1", "1", "0", "*", "1", "*", "0 0"}, kTail)));
  RunMain();
  ASSERT_EQ(runner.calls.size(), 1u);
  EXPECT_EQ(Ini().substr(0, 3), "0\r\n");
  EXPECT_EQ(CurrentDir(), dir.path());  // back in the program folder
}

struct InstallerCase {
  const char* name;
  friend void PrintTo(const InstallerCase& c, std::ostream* os) { *os << c.name; }
  OsVersion os;
  // If ran is false the exit code has no meaning and why carries the reason; refused then tells a
  // declined administrator prompt from a program that could not be started.
  bool ran, refused;
  uint32_t exitCode;
  const char* why;
  const char* status;                // the status box's words; "" for none
  std::vector<std::string> popups;   // texts, in order
};

class Installer : public LoaderFixture, public ::testing::WithParamInterface<InstallerCase> {};

// The program is 64-bit only: every Windows it runs on takes the 64-bit installer, with
// administrator rights, in the driver folder, the loader's own folder left as it was.
TEST_P(Installer, RunsTheX64InstallerAsAdministratorAndSaysWhatItDid) {
  const InstallerCase& c = GetParam();
  os = c.os;
  // ProgramOutcome takes the exit code before refused, the reverse of the order in InstallerCase,
  // so the fields cannot be passed straight through.
  runner.outcome = ProgramOutcome{c.ran, c.exitCode, c.refused, c.why};
  loader->st.cfg.langue = 1;
  loader->st.ui.RepBuff = dir.path();
  loader->st.ui.panel1 = panels.LoadPanel(kResMainPanel);
  const std::string cwd = CurrentDir();
  // InstallUsbDriver is called without the start-up code, so the test opens the log itself, and
  // closes it before reading it back further down.
  loader->log.Open("Velmar.log");
  InstallUsbDriver(*loader);
  loader->log.Close();
  std::string driverDir = dir / "DriverUSB";
  ASSERT_EQ(runner.calls.size(), 1u);
  EXPECT_EQ(runner.calls[0].program, JoinPath(driverDir, "DPInstx64.exe"));
  EXPECT_TRUE(runner.calls[0].args.empty());
  EXPECT_EQ(runner.calls[0].folder, driverDir);
  EXPECT_EQ(CurrentDir(), cwd);
  EXPECT_EQ(clock.waits, std::vector<double>{1.0});
  std::vector<std::string> shown;
  for (auto& p : panels.Popups()) shown.push_back(p.text);
  EXPECT_EQ(shown, c.popups);
  std::string status = panels.Text(loader->st.ui.panel1, MAIN_STATUS);
  // An empty status means the box must stay empty, as when the installer did not run; otherwise
  // the words stand between two newlines.
  if (*c.status) {
    EXPECT_EQ(status, std::string("\n") + c.status + "\n");
  } else {
    EXPECT_EQ(status, "");
  }
  std::string log = Log();
  for (const std::string& t : c.popups) {
    std::string logged;
    // The log writes a popup's newlines as CR LF, so the expected text is converted before the
    // search: "\nerreur= -1\n" is looked up as "\r\nerreur= -1\r\n".
    for (char ch : t) logged += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    EXPECT_NE(log.find(logged), std::string::npos) << log;
  }
}

const char kRestart[] =
    "The USB driver is installed; Windows must be restarted before it works. Restart the PC before the update, then "
    "start Velmar-loader again.";

// The exit code is split into bytes: the lowest counts installed packages, the next those copied
// to the store, the third those not installed. The top bits flag a restart (0x40000000) and a
// failure (0x80000000). So 0x80010000 means one package failed, and its popup shows the same value
// as a signed 32-bit number, -2147418112. A program that did not run is shown as -1.
INSTANTIATE_TEST_SUITE_P(
    Driver, Installer,
    ::testing::Values(
        InstallerCase{"Installed", {10, 0, true}, true, false, 0x00000001, "",
                      "DPInstx64.exe ended with 0x00000001: 1 driver package(s) installed, 0 copied to the driver store "
                      "only, 0 not installed",
                      {}},
        // Vista and 7 take the same installer: a 64-bit program runs on 64-bit Windows only.
        InstallerCase{"VistaTakesTheX64InstallerToo", {6, 0, true}, true, false, 0x00000100, "",
                      "DPInstx64.exe ended with 0x00000100: 0 driver package(s) installed, 1 copied to the driver store "
                      "only, 0 not installed",
                      {}},
        InstallerCase{"RestartNeeded", {10, 0, true}, true, false, 0x40000001, "",
                      "DPInstx64.exe ended with 0x40000001: 1 driver package(s) installed, 0 copied to the driver store "
                      "only, 0 not installed; Windows must be restarted",
                      {kRestart}},
        InstallerCase{"PackageFailed", {10, 0, true}, true, false, 0x80010000, "",
                      "DPInstx64.exe ended with 0x80010000: 0 driver package(s) installed, 0 copied to the driver store "
                      "only, 1 not installed; a package could not be installed",
                      {"\nerreur= -2147418112\nDPInstx64.exe\n\nDPInstx64.exe ended with 0x80010000: 0 driver package(s) "
                       "installed, 0 copied to the driver store only, 1 not installed; a package could not be installed"}},
        InstallerCase{"PromptRefused", {10, 0, true}, false, true, 0, "the administrator prompt was answered No", "",
                      {"\nerreur= -1\nDPInstx64.exe\n\nDPInstx64.exe did not run: the administrator prompt was answered "
                       "No. The USB driver is not installed: start Velmar-loader again and answer Yes, or run "
                       "DPInstx64.exe in the DriverUSB folder as an administrator"}},
        InstallerCase{"NotStarted", {10, 0, true}, false, false, 0, "The system cannot find the file specified.", "",
                      {"\nerreur= -1\nDPInstx64.exe\n\nDPInstx64.exe did not run: The system cannot find the file "
                       "specified."}}),
    [](const auto& info) { return std::string(info.param.name); });

// Linux brings the FTDI driver: the Windows installers are not run, and the status box says why.
TEST_F(AppStart, DriverStepElsewhereThanWindowsInstallsNothingAndSaysSo) {
  os = OsVersion{6, 1, false};
  const std::string before = CurrentDir();
  loader->st.ui.RepBuff = dir.path();
  loader->st.ui.panel1 = panels.LoadPanel(kResMainPanel);
  for (int langue : {0, 1}) {
    loader->st.cfg.langue = langue;
    InstallUsbDriver(*loader);
  }
  EXPECT_TRUE(runner.calls.empty());
  EXPECT_TRUE(panels.Popups().empty());
  EXPECT_EQ(panels.Text(loader->st.ui.panel1, MAIN_STATUS),
            "\nLe pilote de l'adaptateur USB fait partie du syst\xE8me : rien \xE0 installer.\n"
            "\nThe USB adapter's driver is part of the system: nothing to install.\n");
  EXPECT_EQ(CurrentDir(), before);
}

TEST_F(AppStart, ExitIsRefusedWhileTheUpdateIsRunningOrDone) {
  loader->st.ui.panel1 = panels.LoadPanel(kResMainPanel);
  loader->log.Open("Velmar.log");
  loader->st.shared.ending = RunEnding::Completed;
  Sortir(*loader, loader->st.ui.panel1, EVENT_CLOSE);
  EXPECT_FALSE(panels.Quitting());
  loader->st.shared.ending = RunEnding::None;
  loader->run().report.Begin("update", StepsOf(loader->st.cfg), loader->st.cfg.idCodesApplied);  // a run under way, its outcome not yet said
  loader->workerRunning = true;
  Sortir(*loader, loader->st.ui.panel1, EVENT_CLOSE);
  EXPECT_FALSE(panels.Quitting());
  EXPECT_TRUE(loader->log.IsOpen());
  // Refused, and the technician is told why.
  EXPECT_NE(panels.Text(loader->st.ui.panel1, MAIN_STATUS).find(Texte(Msg::MajEnCours, loader->st.cfg.langue)),
            std::string::npos);
  loader->workerRunning = false;
  Sortir(*loader, loader->st.ui.panel1, EVENT_COMMIT);  // only the close event counts
  EXPECT_FALSE(panels.Quitting());
  Sortir(*loader, loader->st.ui.panel1, EVENT_CLOSE);
  EXPECT_TRUE(panels.Quitting());
  EXPECT_EQ(loader->log.ptLog(), -1);
}

TEST_F(AppStart, MainReturnsThePanelErrorAndTouchesNothing) {
  // The panel is loaded before the log is opened, and a failure there leaves before shutdown
  // writes the ini, so neither file may appear.
  panels.failLoad = true;
  EXPECT_LT(RunMain(false), 0);
  EXPECT_FALSE(FileExists(dir / "Velmar.log"));
  EXPECT_FALSE(FileExists(dir / "Velmar-loader.ini"));
}

// Shutdown runs as the window goes: an ini it cannot write is said in a popup, not lost.
TEST_F(AppStart, IniThatCannotBeWrittenIsSaid) {
  AllFirmware();
  // A folder bearing the ini's name makes the write fail on any system without touching access
  // rights. Nothing can be read from it either, so the popup is expected in language 1, as with no
  // ini.
  std::filesystem::create_directories(dir / "Velmar-loader.ini");  // in the way of the write
  EXPECT_EQ(RunMain(), 0);
  std::vector<std::string> popups = panels.PopupTexts();
  ASSERT_FALSE(popups.empty());
  // rfind with position 0 tests whether the popup starts with the message. The file's name has to
  // follow somewhere after it.
  EXPECT_EQ(popups.back().rfind(Texte(Msg::IniNonEcrit, 1), 0), 0u) << popups.back();
  EXPECT_NE(popups.back().find("Velmar-loader.ini"), std::string::npos) << popups.back();
}

TEST_F(AppStart, IniRewriteLeavesNoTemporaryFileAndReplacesAtomically) {
  AllFirmware();
  WriteFile(dir / "Velmar-loader.ini", IniOf(Join({"0", "*", "1", "1", "1", "0", "*", "2", "*", "0 0"}, kTail)));
  RunMain();
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  // Thirteen characters reach exactly to the third "1": three for each of the first four lines
  // with their CR LF, plus one.
  EXPECT_EQ(Ini().substr(0, 13), "0\r\n*\r\n1\r\n1\r\n1");
}

// The codes are applied whole or not at all: a file that exists but does not read whole
// leaves both chips' codes at 0xFF and says which line is wrong.
TEST_F(AppStart, IdCodesComeFromTheirOwnFileWholeOrNotAtAll) {
  const IdCode ff{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // The first line of the file is the M16C code, the second the R8C code. Single digits, lower
  // case, tabs, leading blanks and empty lines at the end are accepted; "0x01" and "107" are not,
  // nor is a comment after the bytes. The problem text is a part of the message that must appear,
  // and an empty one means no message.
  struct Case {
    const char* text;  // nullptr: no file
    IdCode m16c, r8c;
    const char* problem;
  } cases[] = {
      {nullptr, ff, ff, ""},
      {"01 02 03 04 05 06 07\r\nA0 a1 A2 A3 A4 A5 A6\r\n", {1, 2, 3, 4, 5, 6, 7}, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}, ""},
      {"1 2 3 4 5 6 7\n\tA0\tA1 A2 A3 A4 A5 A6\n\n  \n", {1, 2, 3, 4, 5, 6, 7}, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}, ""},
      {"01 02 03 04 05 06 07\r\nA0 a1 A2 A3 A4 A5\r\n", ff, ff, "line 2: 6 bytes; seven are expected"},
      {"01 02 03 04 05 06 07 08\r\nA0 a1 A2 A3 A4 A5 A6\r\n", ff, ff, "line 1: 8 bytes"},
      {"0x01 02 03 04 05 06 07\r\nA0 a1 A2 A3 A4 A5 A6\r\n", ff, ff, "line 1: \"0x01\" is not a byte in hex"},
      {"01 02 03 04 05 06 107\r\nA0 a1 A2 A3 A4 A5 A6\r\n", ff, ff, "line 1: \"107\" is not a byte in hex"},
      {"01 02 03 04 05 06 07 ; M16C\r\nA0 a1 A2 A3 A4 A5 A6\r\n", ff, ff, "line 1: \";\" is not a byte in hex"},
      {"01 02 03 04 05 06 07\r\n", ff, ff, "1 lines; two lines of seven hex bytes are expected"},
      {"", ff, ff, "0 lines"},
      {"01 02 03 04 05 06 07\r\nA0 a1 A2 A3 A4 A5 A6\r\n01 02 03 04 05 06 07\r\n", ff, ff, "3 lines"},
  };
  loader->st.ui.RepBuff = dir.path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(no file)");
    if (c.text) WriteFile(dir / "Velmar-loader.idcodes", c.text);
    else RemoveFile(dir / "Velmar-loader.idcodes");
    // All rows share one loader, so the codes go back to 0xFF first; otherwise those read for one
    // row could still be there in the next.
    loader->st.cfg.IdCodeM16C = ff, loader->st.cfg.IdCodeR8C = ff;
    ReadIdCodes(*loader);
    EXPECT_EQ(loader->st.cfg.IdCodeM16C, c.m16c);
    EXPECT_EQ(loader->st.cfg.IdCodeR8C, c.r8c);
    // A missing file is no problem, but it applies nothing either: the flag is true just when
    // there was a file and it read whole.
    EXPECT_EQ(loader->st.cfg.idCodesApplied, c.text && !*c.problem);
    if (*c.problem) {
      EXPECT_NE(loader->idCodesProblem.find(c.problem), std::string::npos) << loader->idCodesProblem;
      EXPECT_NE(loader->idCodesProblem.find("Velmar-loader.idcodes"), std::string::npos) << loader->idCodesProblem;
    } else {
      EXPECT_EQ(loader->idCodesProblem, "");
    }
  }
}

TEST(Catalogue, TextsAreTheWindows1252Bytes) {
  struct {
    Msg m;
    int langue;
    const char* bytes;
  } cases[] = {
      {Msg::OpStop, 2, "\xDC" "bertragung unterbrochen!\n Wiederholen."},
      {Msg::About, 2, "Verlassen"},
      {Msg::DriverUSB, 4, ""},
      {Msg::DriverUSB, 2, "Die USB Treiber sind im folgendem Weg vorhanden :\n\n"},
      {Msg::EraseF, 2, "Wird gel\xF6scht\x85"},
      {Msg::MsgAttention, 3, "\xA1" "CUIDADO!"},
      {Msg::MsgOui, 4, "S\xEC"},
      {Msg::Erreur, 1, "ERROR"},
      {Msg::Erreur, 4, "ERRORE"},
      {Msg::Titre, 3, ""},
      {Msg::RecoAppli, 2, "Es wird empfohlen w\xE4hrend des Updates alle anderen Windows-Anwendungen zu schlie\xDF" "en. "},
      {Msg::AucunCOM, 3, "\n\n\n\n\n\n\n\n\n\n\n"},
      {Msg::OpFin, 1, "Done with succes.\nDisconnect USB cable.\nThe Velmar is ready to run with the new version."},
      // A letter after an escape that a hex digit would lengthen.
      {Msg::ReleaseAbsente, 0, "Aucune version trouv\xE9" "e (pas de Velmar-loader.ini) dans :"},
  };
  for (auto& c : cases) EXPECT_EQ(std::string(Texte(c.m, c.langue)), c.bytes) << static_cast<int>(c.m);
  EXPECT_STREQ(Texte(Msg::Erreur, 5), "");
  EXPECT_STREQ(Texte(Msg::Erreur, -1), "");
}

// The rows added to the translators' table keep its conventions: every language filled in,
// the German instrument masculine ("der Velmar", as the table's own rows say), and the
// Stop of a question that keeps the run going is not the German word for leaving the program.
TEST(Catalogue, AddedRowsKeepTheTablesConventions) {
  for (int m = static_cast<int>(Msg::AideSansLecteur); m < static_cast<int>(Msg::kCount); ++m) {
    for (int language = 0; language < kLanguages; ++language)
      EXPECT_STRNE(Texte(static_cast<Msg>(m), language), "") << "key " << m << ", language " << language;
    std::string german = Texte(static_cast<Msg>(m), 2);
    for (char& ch : german) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Whole words: "kein Velmar" is as masculine as "der Velmar".
    for (const std::string neuter : {"das velmar", "jedes velmar", "ein velmar"})
      for (size_t at = german.find(neuter); at != std::string::npos; at = german.find(neuter, at + 1))
        EXPECT_TRUE(at > 0 && std::isalpha(static_cast<unsigned char>(german[at - 1])))
            << "key " << m << ": " << Texte(static_cast<Msg>(m), 2);
  }
  EXPECT_STRNE(Texte(Msg::BoutonArreter, 2), Texte(Msg::StationExit, 2));
  EXPECT_STREQ(Texte(Msg::BoutonArreter, 2), "Abbrechen");
}

// The phases as a person reads them; the report's own names stay in the report.
TEST(Catalogue, PhaseNamesInTheRunsLanguage) {
  struct {
    const char* step;
    int langue;
    const char* shown;
  } cases[] = {
      {"start", 1, "preparation"},       {"firmware check", 0, "contr\xF4le du firmware"},
      {"firmware check", 2, "Firmware-Pr\xFC""fung"}, {"m16c", 1, "M16C"},
      {"check", 2, "\xDC""berpr\xFC""fung"},   {"completion", 0, "fin"},
      {"production mode", 3, "modo de producci\xF3n"}, {"data", 4, "dati"},
      {"a name of tomorrow", 2, "a name of tomorrow"},
  };
  for (auto& c : cases) EXPECT_EQ(PhaseText(c.step, c.langue), c.shown) << c.step << " " << c.langue;
  for (const char* step : {"start", "firmware check", "production mode", "bootloader", "m16c", "data", "application",
                           "r8c", "check", "completion"})
    for (int language = 0; language < kLanguages; ++language)
      EXPECT_NE(PhaseText(step, language), "") << step;
}

// A number the ini holds outside the selectors' languages is spoken as English, by the
// station as by its lanes.
TEST(Config, IniLanguageIsOneTheLoaderSpeaks) {
  for (auto [written, spoken] : std::vector<std::pair<std::string, int>>{{"0", 0}, {"2", 2}, {"7", 1}, {"-1", 1}, {"3", 1}}) {
    TempDir dir;
    WriteFile(dir / "Velmar-loader.ini", IniOf(Join({"0", "*", "0", "1", "1", "0", "*", written, "*", "0 0"}, kTail)));
    EXPECT_EQ(IniLanguage(dir.path()), spoken) << written;
  }
}

TEST_F(AppStart, HelpWithoutAViewerNamesTheFileBesideTheProgram) {
  loader->st.ui.panel1 = panels.LoadPanel(kResMainPanel);
  loader->st.cfg.langue = 1;
  panels.viewerWorks = false;
  Help(*loader, loader->st.ui.panel1, MAIN_HELP, EVENT_COMMIT);
  std::string path = dir / "Reading before install.pdf";
  // The document is tried first, and the popup with its full path comes only after that fails.
  EXPECT_EQ(panels.openedDocument, path);
  EXPECT_EQ(panels.PopupTexts(), std::vector<std::string>{std::string(Texte(Msg::AideSansLecteur, 1)) + path});
  panels.viewerWorks = true;
  Help(*loader, loader->st.ui.panel1, MAIN_HELP, EVENT_COMMIT);
  // Popups add up over the test, so a count of still 1 shows that the second call added none.
  EXPECT_EQ(panels.PopupTexts().size(), 1u);  // a viewer took it: nothing more to say
}

// Where the release and the program's own files are found, for the unpacked archive and the
// installed program (root/usr/bin beside root/usr/share/velmar-loader), in a folder of its own.
struct ReleaseCase {
  const char* name;
  bool installed;  // the program in root/usr/bin, its panels in root/usr/share/velmar-loader
  const char* option;  // --release, relative to the root; null: none
  // Files to write, relative to the root: {path, content}.
  std::vector<std::pair<std::string, std::string>> files;
  const char* release;  // expected, relative to the root
  bool apart;
};

class ReleaseCases : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(ReleaseCases, ReleaseAndProgramFilesAreFoundWhereSaid) {
  const ReleaseCase& c = GetParam();
  TempDir root;
  const std::string program = c.installed ? root / "usr/bin" : root / "velmar-loader-1.1.0";
  const std::string data = c.installed ? root / "usr/share/velmar-loader" : program;
  std::filesystem::create_directories(program);
  std::filesystem::create_directories(data);
  WriteFile(JoinPath(data, "Velmar-loader-1.ui"), "<ui/>");
  for (const auto& [path, content] : c.files) {
    std::filesystem::create_directories(std::filesystem::path(root / path).parent_path());
    WriteFile(root / path, content);
  }
  std::optional<std::string> option;
  if (c.option) option = root / c.option;
  const ReleasePlace place = ChooseRelease(program, option, root / "home");
  // The same folder whatever separators a system writes (Windows joins with backslashes).
  auto folder = [](const std::string& p) { return std::filesystem::path(p).lexically_normal(); };
  EXPECT_EQ(folder(place.release), folder(root / c.release));
  EXPECT_EQ(folder(place.dataDir), folder(data));
  EXPECT_EQ(place.installed, c.installed);
  EXPECT_EQ(place.apart, c.apart);
  EXPECT_EQ(folder(place.settingsPath), folder(JoinPath(c.installed ? root / "home/Velmar" : program, kSettingsFile)));
}

INSTANTIATE_TEST_SUITE_P(
    Release, ReleaseCases,
    ::testing::Values(
        ReleaseCase{"ArchiveKeepsItsOwnFolder", false, nullptr, {}, "velmar-loader-1.1.0", false},
        ReleaseCase{"ArchiveSettingsNameARelativeFolder", false, nullptr,
                    {{"velmar-loader-1.1.0/Velmar-loader.settings", "pacing = status\n release = ../r1.4 # USB key\n"}},
                    "velmar-loader-1.1.0/../r1.4", true},
        ReleaseCase{"AnEmptyReleaseLineIsNone", false, nullptr,
                    {{"velmar-loader-1.1.0/Velmar-loader.settings", "release =\n"}}, "velmar-loader-1.1.0", false},
        ReleaseCase{"OptionOverSettings", false, "given",
                    {{"velmar-loader-1.1.0/Velmar-loader.settings", "release = ../r1.4\n"}}, "given", true},
        ReleaseCase{"InstalledDefaultsToHomeVelmar", true, nullptr, {}, "home/Velmar", true},
        ReleaseCase{"InstalledSettingsInHomeVelmar", true, nullptr,
                    {{"home/Velmar/Velmar-loader.settings", "release = ../media/key\n"}}, "home/Velmar/../media/key", true},
        // Followed once: the folder named is the release, whatever its own settings say.
        ReleaseCase{"NamedOnceNotChained", true, nullptr,
                    {{"home/Velmar/Velmar-loader.settings", "release = ../r1\n"},
                     {"home/r1/Velmar-loader.settings", "release = ../r2\n"}},
                    "home/Velmar/../r1", true},
        ReleaseCase{"InstalledOption", true, "key", {{"home/Velmar/Velmar-loader.settings", "release = ../r1\n"}}, "key", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A build folder (no share folder beside it) reads its panels from itself, as today.
TEST(Release, ProgramWithoutPanelsAnywhereKeepsItsFolder) {
  TempDir root;
  const std::string program = root / "build";
  std::filesystem::create_directories(program);
  const ReleasePlace place = ChooseRelease(program, std::nullopt, root / "home");
  EXPECT_EQ(place.dataDir, program);
  EXPECT_EQ(place.release, program);
  EXPECT_FALSE(place.installed);
}

// A release folder apart from the program with no ini: where the loader looked and how to
// name another, in the status box and the log; the missing files end the start as they
// would; and no fresh ini is left there to hide the fault at the next start.
TEST_F(AppStart, ReleaseApartWithoutIniSaysWhereItLookedAndLeavesNoIni) {
  loader->releaseApart = true;
  loader->releaseSettings = "/home/tech/Velmar/Velmar-loader.settings";
  EXPECT_EQ(RunMain(/*closeAtOnce=*/false), 0);
  const std::string said = std::string(Texte(Msg::ReleaseAbsente, 1)) + " " + dir.path() + "\n" +
                           Texte(Msg::ReleaseNommer, 1) + " /home/tech/Velmar/Velmar-loader.settings\n";
  EXPECT_NE(panels.Text(loader->st.ui.panel1, MAIN_STATUS).find(said), std::string::npos)
      << panels.Text(loader->st.ui.panel1, MAIN_STATUS);
  // The log ends its lines as the first loader did: CR LF.
  EXPECT_NE(Log().find(std::string(Texte(Msg::ReleaseAbsente, 1)) + " " + dir.path() + "\r\n" + Texte(Msg::ReleaseNommer, 1)),
            std::string::npos) << Log();
  EXPECT_FALSE(panels.Popups().empty());  // the missing firmware, as without the release
  EXPECT_EQ(panels.Popups()[0].text, "Cannot find file.");
  EXPECT_FALSE(FileExists(dir / "Velmar-loader.ini"));
}

TEST_F(AppStart, ReleaseApartWithItsIniSaysNothingOfIt) {
  AllFirmware();
  WriteFile(dir / "Velmar-loader.ini", IniOf(Join({"0", "*", "0", "1", "1", "0", "*", "1", "*", "0 0"}, kTail)));
  loader->releaseApart = true;
  loader->releaseSettings = "/home/tech/Velmar/Velmar-loader.settings";
  EXPECT_EQ(RunMain(), 0);
  EXPECT_EQ(panels.Text(loader->st.ui.panel1, MAIN_STATUS).find(Texte(Msg::ReleaseAbsente, 1)), std::string::npos);
  EXPECT_TRUE(panels.Popups().empty());
}

TEST(Catalogue, ControlBytesAreShownAsEscapes) {
  // CR, LF and TAB pass unchanged because they lay out the text; 0x01, 0x07 and 0x7F each become
  // four visible characters.
  EXPECT_EQ(VisibleControls(std::string("\x01\x07Mk7294\r\n\tok\x7F", 14)), "\\x01\\x07Mk7294\r\n\tok\\x7F");
  EXPECT_EQ(VisibleControls("caf\xE9"), "caf\xE9");  // Windows-1252 letters stay letters
}

TEST(Catalogue, DisplayConversionToUtf8) {
  EXPECT_EQ(Cp1252ToUtf8(Texte(Msg::EraseF, 2)), "Wird gel\xC3\xB6scht\xE2\x80\xA6");
  // 0x80 is the euro sign in Windows-1252, three bytes in UTF-8. 0x81 has no character there and
  // becomes U+FFFD, the replacement character, so the output stays valid UTF-8.
  EXPECT_EQ(Cp1252ToUtf8("\x80\x81"), "\xE2\x82\xAC\xEF\xBF\xBD");
}

}  // namespace
}  // namespace velmar::test
