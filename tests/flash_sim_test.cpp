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

}  // namespace
}  // namespace velmar::test
