// The virtual instrument itself: its chip, its receiver against lrzsz's sx, its restarts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "chip.h"
#include "link/link.h"
#include "support/sim_fixture.h"

// Tests the simulated instrument on two levels. The first tests feed bytes straight into a chip
// model, with times passed in as numbers, and check its flash, replies and journal. The later ones
// start the velmar-sim program, talk to it over its terminal line, and stop it before reading the
// files it leaves. The last ones check what the program does to a folder that already exists. The
// environment declared here is handed to the external sx sender, which is spawned as a separate
// process.
extern char** environ;

namespace velmar::test {
namespace {

class ChipModel : public ::testing::Test {
 protected:
  // Index 0 of flash() is chip address 0xC000, so address 0xC100 is index 0x100 and the last byte
  // is index 0x3FFF.
  ChipModel() : chip("R8C", 0xC000, 0x4000, 0x1000) {}
  void Feed(const std::string& bytes, double at) {
    for (char c : bytes) chip.OnByte(static_cast<uint8_t>(c), at, [this](const std::string& s) { replies += s; });
  }
  // A page write is 0x41, the middle and high address bytes, then 256 data bytes. The low address
  // byte is not sent, so pages start on multiples of 0x100: 0xC100 goes out as 41 C1 00.
  std::string Page(uint32_t address, uint8_t fill) {
    return std::string{'\x41', static_cast<char>((address >> 8) & 0xFF), static_cast<char>(address >> 16)} +
           std::string(256, static_cast<char>(fill));
  }
  uint8_t Status(double at) {
    // Feed appends to replies, so older answers must go first for replies[0] to be this status.
    replies.clear();
    Feed("\x70", at);
    return static_cast<uint8_t>(replies[0]);
  }
  sim::Chip chip;
  std::string replies;
};

TEST_F(ChipModel, EraseLeavesLockedBlocksWhileLockBitsAreEnabled) {
  // Zeros make an erase visible, since erased flash reads 0xFF.
  std::fill(chip.flash().begin(), chip.flash().end(), 0x00);
  Feed("\xA7\xD0", 0);
  EXPECT_EQ(chip.flash()[0], 0x00);  // every block starts locked
  // 0x75 lifts the lock bits, so the erase refused above now works on the same blocks.
  Feed("\x75\xA7\xD0", 10);
  EXPECT_EQ(chip.flash()[0], 0xFF);
  EXPECT_EQ(chip.flash()[0x3FFF], 0xFF);
}

TEST_F(ChipModel, ProgrammingOverNonErasedBytesIsAProgramError) {
  Feed("\x75\xA7\xD0", 0);
  Feed(Page(0xC000, 0x0F), 10);
  EXPECT_EQ(Status(20) & 0x10, 0);
  // Programming can only clear bits: 0x0F is already there, and 0x0F & 0xF0 leaves 0x00, not the
  // 0xF0 asked for, which raises error bit 0x10.
  Feed(Page(0xC000, 0xF0), 30);
  EXPECT_EQ(Status(40) & 0x90, 0x90);  // ready, program error
  EXPECT_EQ(chip.flash()[0], 0x00);     // bits only ever go from 1 to 0
  // 0x50 clears the error bit, so the next status no longer has 0x10.
  Feed("\x50", 50);
  EXPECT_EQ(Status(60) & 0x10, 0);
}

TEST_F(ChipModel, CommandArrivingWhileBusyIsLost) {
  // The erase keeps the chip busy from 0 to 1.0, so 0.5 and 0.6 fall inside it and 2.0 after it.
  chip.timing.eraseSeconds = 1.0;
  Feed("\x75\xA7\xD0", 0);
  EXPECT_EQ(Status(0.5) & 0x80, 0);  // busy
  Feed(Page(0xC000, 0x00).substr(0, 1), 0.6);
  EXPECT_NE(chip.journal.back().find("lost"), std::string::npos);
  EXPECT_EQ(Status(2.0) & 0x80, 0x80);
}

// The simulator knows only the window in which a byte came (from the last moment it saw
// the line empty to its read): a byte is lost only when it surely came while busy.
TEST_F(ChipModel, ABusyLossNeedsTheByteToHaveComeWhileBusyForCertain) {
  struct Case {
    const char* what;
    // Offsets in seconds from t. The cases fit one rule: the second page is lost when its latest
    // time comes before the first page's earliest time plus the 0.03 s page time. Read at 0.001 it
    // is lost; read at 0.2 it may have come after 0.03, so it is kept.
    double pageEarliest, pageLatest, nextEarliest, nextLatest;
    bool lost;
  } cases[] = {
      {"paced, read at once", 0.0, 0.0, 0.1, 0.1, false},
      {"too early, read at once", 0.0, 0.0, 0.01, 0.01, true},
      {"too early, both in one prompt read", 0.0, 0.001, 0.0, 0.001, true},
      {"simulator late: both in one late read", 0.0, 0.2, 0.0, 0.2, false},
      {"page read late, next read on time", 0.0, 0.2, 0.19, 0.25, false},
  };
  for (const Case& c : cases) {
    // A new chip for each case keeps one case's journal and flash out of the next.
    sim::Chip fresh("R8C", 0xC000, 0x4000, 0x1000);
    fresh.timing.pageSeconds = 0.03;
    std::string replies;
    auto feed = [&](const std::string& bytes, double earliest, double latest) {
      for (char b : bytes)
        fresh.OnByte(static_cast<uint8_t>(b), earliest, latest, [&](const std::string& r) { replies += r; });
    };
    const double t = 10;  // well after the erase
    feed("\x75\xA7\xD0", 0, 0);
    feed(Page(0xC000, 0x00), t + c.pageEarliest, t + c.pageLatest);
    feed(Page(0xC100, 0x00), t + c.nextEarliest, t + c.nextLatest);
    bool lost = fresh.journal.back().find("lost") != std::string::npos;
    EXPECT_EQ(lost, c.lost) << c.what;
    // 0xC100 is index 0x100: it holds 0x00 only if the second page was taken, and stays erased if
    // it was lost.
    EXPECT_EQ(fresh.flash()[0x100] == 0x00, !c.lost) << c.what;
  }
}

TEST_F(ChipModel, VersionAndIdCheck) {
  Feed("\xFB", 0);
  EXPECT_EQ(replies, "VER.1.10");
  // The count byte 0x07 matches the seven 0xFF bytes after it, which a newly made chip accepts as
  // its ID.
  Feed(std::string("\xF5\xDF\xFF\x0F\x07", 5) + std::string(7, '\xFF'), 1);
  EXPECT_EQ(chip.journal.back(), "id-check ok");
}

using Instrument = SimFixture;

TEST_F(Instrument, FourKeysRestartIntoTheBootloaderPrompt) {
  Start();
  OpenPort();
  ASSERT_TRUE(sim.PressKeys(4));
  uint8_t buf[400] = {};
  int n = com.ComRdTerm(loader->st.shared.portCom, buf, sizeof buf, '$', 3.0).count;
  std::string text(reinterpret_cast<char*>(buf), n);
  EXPECT_NE(text.find("entering bootloader mode"), std::string::npos);
  // The bootloader prompt ends in #2, where the normal shell shows #5, so this tells the two modes
  // apart.
  EXPECT_EQ(text.substr(text.size() - 8), "zantor#2");
  EXPECT_FALSE(sim.Control("frobnicate"));
}

TEST_F(Instrument, UnknownCommandGetsAShellError) {
  Start();
  OpenPort();
  const std::optional<std::string> answer = ShellAnswer(loader->link, "frob\r", 1.0);
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find("sh: frob: not found"), std::string::npos);
}

TEST_F(Instrument, PromptWithoutDollarMakesReadsRunToTheirTimeout) {
  Start({"--no-dollar"});
  OpenPort();
  EXPECT_EQ(ShellAnswer(loader->link, "prod\r", 1.0), "prod: done\r\nzantor#5 $");
}

TEST_F(Instrument, ReceiverTakesLrzszSx) {
  Start();
  OpenPort();
  // The order matters: the pipe must exist before the writer opens it, and the & leaves the shell
  // free for the xmodem command that fills it.
  for (const char* cmd : {"mkfifo /xm\r", "boot -w -f /dev/hd/hdd < /xm &\r"})
    ASSERT_EQ(EnvoiCommande(loader->link, cmd, 1.0, kModeAnswer), ShellResult::Answered);
  // Start mode returns after the echo, leaving the receiver's opening 'C' on the line for sx.
  ASSERT_EQ(EnvoiCommande(loader->link, "xmodem -r -k /xm\r", 1.0, kModeStart), ShellResult::Answered);
  // The loader must let go of the line, or it could take bytes meant for sx.
  com.CloseCom(loader->st.shared.portCom);
  std::mt19937 rng(9);
  // 10000 is 78 * 128 + 16, not a whole number of blocks, so the sender has to pad.
  std::string image(10000, '\0');
  for (auto& c : image) c = static_cast<char>(rng());
  WriteFile(dir / "image.bin", image);
  int tty = open(sim.node().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(tty, 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // sx speaks XMODEM on its standard input and output, so both become the instrument's line, while
  // its messages go to /dev/null.
  posix_spawn_file_actions_adddup2(&fa, tty, 0);
  posix_spawn_file_actions_adddup2(&fa, tty, 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::string path = dir / "image.bin";
  const char* argv[] = {"sx", "-k", "-b", "-q", path.c_str(), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawnp(&pid, "sx", &fa, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  waitpid(pid, &status, 0);
  close(tty);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string got = SimFile("hdd.img");
  // Stops here on a short file, because substr below throws when its start lies past the end.
  ASSERT_GE(got.size(), image.size());
  EXPECT_EQ(got.substr(0, image.size()), image);
  // sx pads its last block with SUB, as XMODEM senders do.
  EXPECT_EQ(got.substr(image.size()), std::string(got.size() - image.size(), '\x1A'));
}

TEST_F(Instrument, StatePersistsAcrossRuns) {
  Start({"--serial", "2222"});
  OpenPort();
  EXPECT_EQ(EnvoiCommande(loader->link, "touch /etc/.prod\r", 1.0, kModeAnswer), ShellResult::Answered);
  EXPECT_EQ(EnvoiCommande(loader->link, "btb cont.r_int_cont=16\r", 1.0, kModeAnswer), ShellResult::Answered);
  com.CloseCom(loader->st.shared.portCom);
  sim.Stop();
  std::string state = SimFile("instrument.txt");
  EXPECT_NE(state.find("serial 2222"), std::string::npos);
  EXPECT_NE(state.find("marker.prod 1"), std::string::npos);
  EXPECT_NE(state.find("btb.cont.r_int_cont 16"), std::string::npos);
  std::string error;
  // The second start asks for serial 9, but the saved 2222 must win.
  ASSERT_TRUE(sim.Start(BuildDir() + "/velmar-sim", dir / "sim", {"--serial", "9"}, &error)) << error;
  OpenPort();
  EXPECT_EQ(ShellAnswer(loader->link, "btb -f /usr/share/btb/.fsetup snum.val\r", 1.0), "snum.val=2222\r\nzantor#5$");
}

// Paced, an answer goes out back to back, each byte in its slot: a simulator woken a little
// late for each byte used to add every delay to the line, so that an answer took longer the
// busier the machine was, and the loader was charged for it.
TEST_F(Instrument, PacedAnswerGoesOutBackToBack) {
  Start({"--baud", "115200"});
  OpenPort();
  const std::optional<std::string> answer = ShellAnswer(loader->link, "frob\r", 1.0);
  ASSERT_TRUE(answer);
  const std::string state = sim.stateDir();
  sim.Stop();
  std::ifstream in(state + "/busy-spans.txt");
  double longest = 0;
  // Each line holds the start and end of one busy span. A gap between bytes would split the answer
  // into shorter spans, so the longest shows whether it went out whole.
  for (double a, b; in >> a >> b;) longest = std::max(longest, b - a);
  // Ten bits per byte on the line (start, eight data, stop) make about 86.8 microseconds at 115200
  // baud, scaled to the tests' clock.
  const double byteTime = 10.0 / 115200 * TestTimeScale();
  // Counts one byte time less than the answer has bytes: 31 bytes need at least 30 byte times,
  // about 2.6 ms unscaled. The 0.999 allows for rounding in the file.
  EXPECT_GE(longest, static_cast<double>(answer->size() - 1) * byteTime * 0.999) << "the answer: " << *answer;
}

TEST_F(Instrument, PulledCableClosesTheLine) {
  Start();
  OpenPort();
  ASSERT_TRUE(sim.Control("pull"));
  // Real time, not scaled, for the hang-up to reach the loader's side.
  usleep(100000);
  uint8_t b;
  EXPECT_EQ(com.ComRd(loader->st.shared.portCom, &b, 1, 1.0).status, LineStatus::Gone);
  EXPECT_TRUE(com.Gone(loader->st.shared.portCom));
}

}  // namespace
}  // namespace velmar::test

namespace velmar::test {
namespace {

struct DemoFolder {
  const char* name;
  friend void PrintTo(const DemoFolder& c, std::ostream* os) { *os << c.name; }
  bool versionFolder;  // a release's version folder is there
  bool ini;            // an ini not written by --make-demo is there
  bool demoBefore;     // the folder already holds a demo of its own
  // Expected outcome: true means exit status 0 and marked demo files, false a non-zero status with
  // the existing files unchanged.
  bool written;
};

class MakeDemo : public ::testing::TestWithParam<DemoFolder> {};

// Demo firmware never overwrites a release: only an empty folder or a demo of its own.
TEST_P(MakeDemo, WritesOnlyWhereNoReleaseIs) {
  const DemoFolder& c = GetParam();
  TempDir dir;
  SpawnRunner spawn;
  if (c.demoBefore) {
    ASSERT_EQ(spawn.Run(BuildDir() + "/velmar-sim", {"--make-demo", dir.path()}), 0);
  }
  if (c.versionFolder) {
    std::filesystem::create_directories(dir / "version");
    // The demo writes a file of this same name, so an overwrite would show in its content.
    WriteFile(dir / "version/zantor_mxt_stdln_VAA.mot", "release firmware");
  }
  const std::string ini = "0\r\n*\r\n1\r\n1\r\n1\r\n0\r\n*\r\n2\r\n*\r\n0 0\r\n*\r\n4974355\r\n5544001\r\n***\r\n*****\r\n";
  if (c.ini) WriteFile(dir / "Velmar-loader.ini", ini);
  int status = spawn.Run(BuildDir() + "/velmar-sim", {"--make-demo", dir.path()});
  if (c.written) {
    EXPECT_EQ(status, 0);
    // Marked: raw in the binary images, in the S0 header of the S-record files.
    EXPECT_NE(ReadFile(dir / "version/zantor_bootloader.bin").find("VELMAR-DEMO-FIRMWARE"), std::string::npos);
    // rfind from position 0 can match only at the very start, so this means "begins with S0".
    EXPECT_EQ(ReadFile(dir / "version/zantor_mxt_stdln_VAA.mot").rfind("S0", 0), 0u);
    // S-records carry their bytes as hex text, so the mark is sought by its character codes: 56 is
    // V, 45 is E, 4C is L.
    EXPECT_NE(ReadFile(dir / "version/zantor_mxt_stdln_VAA.mot").find("56454C4D41522D44454D4F2D4649524D57415245"),
              std::string::npos);
    return;
  }
  EXPECT_NE(status, 0);
  if (c.versionFolder) {
    EXPECT_EQ(ReadFile(dir / "version/zantor_mxt_stdln_VAA.mot"), "release firmware");
    EXPECT_FALSE(FileExists(dir / "version/hddimg_k7294_DeEnEsFrIt_VAA.bin"));
  }
  if (c.ini) {
    EXPECT_EQ(ReadFile(dir / "Velmar-loader.ini"), ini);
  }
}

INSTANTIATE_TEST_SUITE_P(Sim, MakeDemo,
                         ::testing::Values(DemoFolder{"EmptyFolder", false, false, false, true},
                                           DemoFolder{"ItsOwnDemoAgain", false, false, true, true},
                                           DemoFolder{"ReleaseVersionFolder", true, false, false, false},
                                           DemoFolder{"ReleaseIni", false, true, false, false},
                                           DemoFolder{"ReleaseFolderAndIni", true, true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The virtual instrument's state, line and control socket belong to the user alone.
TEST(SimulatorFolder, IsPrivateToTheUser) {
  TempDir dir;
  std::filesystem::create_directories(dir / "inst");
  // Opens the folder to everybody first, so the test shows that an existing folder is tightened
  // too, not just a new one.
  std::filesystem::permissions(dir / "inst", std::filesystem::perms::all);
  // Set before Start, because the child process takes its environment when it is spawned.
  setenv("VELMAR_TIME_SCALE", TimeScaleText(), 1);
  VirtualInstrument sim;
  std::string error;
  ASSERT_TRUE(sim.Start(BuildDir() + "/velmar-sim", dir / "inst", {}, &error)) << error;
  sim.Stop();
  EXPECT_EQ(std::filesystem::status(dir / "inst").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace velmar::test
