// Whole images programmed into the virtual chip.
#include <gtest/gtest.h>

#include "link/link.h"
#include "renesas/flash.h"
#include "support/sim_fixture.h"

namespace velmar::test {
namespace {

using IntoTheChip = SimFixture;

TEST_F(IntoTheChip, FlashEqualsTheImageWithItsIdCode) {
  Start();
  OpenPort();
  SpawnRunner spawn;
  ASSERT_EQ(spawn.Run(BuildDir() + "/velmar-sim", {"--make-demo", dir / "demo"}), 0);
  ASSERT_EQ(EnvoiCommande(loader->link, "m16c/m16flsh /dev/ttys2 R8C\r", 3.0, kModeDrain), ShellResult::Answered);
  FlashClearStatusRegister(loader->link);
  FlashLockBitEnable(loader->link, 0);
  FlashEraseAllBlocks(loader->link);
  clock.Wait(5.0);
  FlashClearStatusRegister(loader->link);
  ASSERT_EQ(ReadHexFile(loader->run().Buffer, loader->run().Checksum67, dir / "demo/version/R8C-K7294.mot", ChipKind::R8C), HexResult::Read);
  IdCode code{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
  ASSERT_EQ(FlashProgram(loader->link, loader->run().Buffer, code, ChipKind::R8C), ChipResult::Done);
  ASSERT_TRUE(sim.PressKeys(3));  // ends the bridge, saves the chip
  std::string flash = SimFile("r8c.bin");
  EXPECT_EQ(flash, std::string(loader->run().Buffer.begin(), loader->run().Buffer.begin() + 0x4000));
  EXPECT_EQ(static_cast<uint8_t>(flash[0xFFDF - 0xC000]), 0xA1);
  // Blank pages never went out.
  std::string journal = SimFile("chip.log");
  int programmed = 0;
  for (size_t at = 0; (at = journal.find("R8C program", at)) != std::string::npos; ++at) ++programmed;
  int nonBlank = 0;
  for (int page = 0; page < 64; ++page)
    nonBlank += flash.substr(page * 256, 256) != std::string(256, '\xFF');
  EXPECT_EQ(programmed, nonBlank);
  EXPECT_LT(programmed, 64);
  EXPECT_EQ(journal.find("lost"), std::string::npos);
}

// Status pacing against the virtual chip: every page is asked for when it should be ready,
// so the chip sees few requests while it is busy, however it treats them; no answer is taken
// for another page's, and a chip that never gets ready ends within the bound.
struct PacedCase {
  const char* name;
  friend void PrintTo(const PacedCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> simArgs;
  ChipResult result;
};

class PacedIntoTheChip : public SimFixture, public ::testing::WithParamInterface<PacedCase> {};

TEST_P(PacedIntoTheChip, FewRequestsWhileBusyAndNoAnswerMisread) {
  const PacedCase& c = GetParam();
  Start(c.simArgs);
  OpenPort();
  SpawnRunner spawn;
  ASSERT_EQ(spawn.Run(BuildDir() + "/velmar-sim", {"--make-demo", dir / "demo"}), 0);
  ASSERT_EQ(EnvoiCommande(loader->link, "m16c/m16flsh /dev/ttys1 M16C\r", 3.0, kModeDrain), ShellResult::Answered);
  FlashClearStatusRegister(loader->link);
  FlashLockBitEnable(loader->link, 0);
  FlashEraseAllBlocks(loader->link);
  int status = 0;
  ASSERT_EQ(FlashWaitReady(loader->link, 300.0, &status), ChipResult::Done);
  FlashClearStatusRegister(loader->link);
  std::vector<uint8_t>& image = loader->run().Buffer;
  ASSERT_EQ(ReadHexFile(image, loader->run().Checksum67, dir / "demo/version/zantor_mxt_stdln_VAA.mot", ChipKind::M16C),
            HexResult::Read);
  const IdCode code{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
  PageFailure failure;
  EXPECT_EQ(FlashProgram(loader->link, image, code, ChipKind::M16C, Pacing::Status, &failure), c.result);
  ASSERT_TRUE(sim.PressKeys(3));  // ends the bridge, saves the chip
  // What the chip saw from its first page on (the erase is waited for without a pace).
  const std::string whole = SimFile("chip.log");
  const std::string journal = whole.substr(std::min(whole.find("M16C program"), whole.size()));
  auto count = [&](const std::string& what) {
    int n = 0;
    for (size_t at = journal.find(what); at != std::string::npos; at = journal.find(what, at + 1)) ++n;
    return n;
  };
  const int pages = count("M16C program"), whileBusy = count("lost 0x00070") + count("read-status busy") + count("read-status late");
  if (c.result != ChipResult::Done) {
    EXPECT_EQ(pages, 1) << journal;  // nothing after the page that never got ready
    EXPECT_EQ(failure.address, 0x80000);
    return;
  }
  EXPECT_EQ(SimFile("m16c.bin"), std::string(image.begin(), image.end()));
  ASSERT_GT(pages, 100);
  // Asked at once after each page, a busy chip sees several requests a page.
  EXPECT_LT(whileBusy, pages / 3) << journal;
}

INSTANTIATE_TEST_SUITE_P(
    Chips, PacedIntoTheChip,
    ::testing::Values(PacedCase{"DropsRequestsWhileBusy", {"--chip-page-time", "0.2"}, ChipResult::Done},
                      PacedCase{"AnswersBusy", {"--chip-page-time", "0.2", "--fault", "chip-answers-busy"}, ChipResult::Done},
                      PacedCase{"AnswersLate", {"--chip-page-time", "0.2", "--fault", "chip-answers-late"}, ChipResult::Done},
                      PacedCase{"FastPages", {"--chip-page-time", "0.03"}, ChipResult::Done},
                      // Busy beyond a page's bound: the chip is given up at its first page.
                      PacedCase{"NeverReady", {"--chip-page-time", "60"}, ChipResult::NoReply}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::test
