// Renesas commands byte for byte against a scripted line.
#include <gtest/gtest.h>

#include "link/link.h"
#include "renesas/flash.h"
#include "support/scripted_link.h"

namespace velmar::test {
namespace {

class Commands : public ScriptedLink {
 protected:
  // Index 0 stands for the first flash address of the chip in use: 0x80000 for the M16C, which
  // fills all 512 KB, and 0xC000 for the R8C, which uses the first 16 KB.
  std::vector<uint8_t> image = std::vector<uint8_t>(512 * 1024, 0xFF);  // the chip's whole address space
};

// Page addresses go out as the middle byte then the high byte, without the low one, since pages
// start on 256-byte boundaries: 0xFFF00 is sent as FF 0F and 0xC000 as C0 00.
TEST_F(Commands, FramesAndWaits) {
  std::vector<uint8_t> pageBytes(kPageSize, 0xA5);
  const uint8_t* page = pageBytes.data();
  struct {
    std::function<ChipResult()> op;
    std::string frame;
    double wait;  // 0: none
  } cases[] = {
      {[&] { FlashClearStatusRegister(link); return ChipResult::Done; }, "\x50", 0.1},
      {[&] { FlashLockBitEnable(link, 0); return ChipResult::Done; }, "\x75", 0.1},
      {[&] { FlashLockBitEnable(link, 5); return ChipResult::Done; }, "\x7A", 0.1},
      {[&] { return FlashEraseAllBlocks(link); }, "\xA7\xD0", 0},
      {[&] { return FlashPageProgram(link, 0xFFF00, page, ChipKind::M16C); }, "\x41\xFF\x0F" + std::string(256, '\xA5'), 0.11},
      {[&] { return FlashPageProgram(link, 0xC000, page, ChipKind::R8C); }, std::string("\x41\xC0\x00", 3) + std::string(256, '\xA5'), 0.33},
      {[&] {
         // Unlike a page command, the ID check sends all three address bytes, low one first:
         // 0xFFFDF becomes DF FF 0F, followed by the length 7 and the code.
         const uint8_t code[7] = {1, 2, 3, 4, 5, 6, 7};
         return FlashIdCodeCheck(link, code);
       },
       "\xF5\xDF\xFF\x0F\x07\x01\x02\x03\x04\x05\x06\x07", 0},
  };
  for (auto& c : cases) {
    line->written.clear();
    clock.waits.clear();
    EXPECT_EQ(c.op(), ChipResult::Done);
    EXPECT_EQ(line->written, c.frame);
    // A wait of 0 expects an empty list, so a command that called the clock even for zero seconds
    // would fail here.
    EXPECT_EQ(clock.waits, c.wait ? std::vector<double>{c.wait} : std::vector<double>{});
  }
}

TEST_F(Commands, RepliesAndShortCounts) {
  // The high byte comes first, so 80 00 reads as 0x8000, or 32768. The explicit length keeps the
  // zero byte, which a plain literal would drop.
  line->Queue(std::string("\x80\x00", 2));
  EXPECT_EQ(FlashReadStatusRegister(link), 32768);
  line->Queue("\x80");
  EXPECT_EQ(FlashReadStatusRegister(link), std::nullopt);
  line->Queue("VER.2.01");
  std::string version;
  EXPECT_EQ(FlashVersionData(link, &version), ChipResult::Done);
  EXPECT_EQ(version, "VER.2.01");
  line->Queue("VER");
  EXPECT_EQ(FlashVersionData(link), ChipResult::NoReply);
  // The line stays dead to the end of the test, so the cases that need a reply come first.
  line->dead = true;
  EXPECT_EQ(FlashPageProgram(link, 0x80000, std::vector<uint8_t>(kPageSize, 0xFF).data(), ChipKind::M16C), ChipResult::NotSent);
  EXPECT_EQ(clock.waits.back(), 0.11);  // the wait follows a short write too
  const uint8_t code[7] = {};
  EXPECT_EQ(FlashIdCodeCheck(link, code), ChipResult::NotSent);
  EXPECT_EQ(FlashEraseAllBlocks(link), ChipResult::NotSent);
}

TEST_F(Commands, ProgramWritesIdCodeSkipsBlankPagesAndStopsAtAShortWrite) {
  std::fill(image.begin(), image.end(), 0xFF);
  image[0x100] = 0x00;   // page 0xC100, one byte
  image[0x2000] = 0x01;  // page 0xE000
  IdCode code{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  // The hook takes effect after the write that triggers it: the first page is still recorded
  // whole, and the next write fails.
  line->onWrite = [&](const std::string&) { line->dead = true; };  // the line fails after one page
  EXPECT_EQ(FlashProgram(link, image, code, ChipKind::R8C), ChipResult::NotSent);
  // The first non-blank page went out whole; the second failed; the last (ID code) was never tried.
  EXPECT_EQ(line->writes, 2);
  ASSERT_EQ(line->written.size(), 259u);
  EXPECT_EQ(line->written.substr(0, 3), std::string("\x41\xC1\x00", 3));
  EXPECT_EQ(line->written.substr(3, 2), std::string("\x00\xFF", 2));
  const uint32_t kIdAddr[7] = {0xFFDF, 0xFFE3, 0xFFEB, 0xFFEF, 0xFFF3, 0xFFF7, 0xFFFB};
  // The code is in the caller's image although its page was never sent, so FlashProgram patches
  // the image before it sends pages. The first byte lands at 0xFFDF - 0xC000 = 0x3FDF.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(image[kIdAddr[i] - 0xC000], code[i]);
}

TEST_F(Commands, ImageBlankButTheIdCodeSendsOnlyTheLastPage) {
  std::fill(image.begin(), image.end(), 0xFF);
  // Zeros differ from the erased value 0xFF, so the code alone makes the page at 0xFFF00 worth
  // sending: 3 command bytes and 256 data bytes give 259.
  EXPECT_EQ(FlashProgram(link, image, IdCode{0, 0, 0, 0, 0, 0, 0}, ChipKind::M16C), ChipResult::Done);
  ASSERT_EQ(line->written.size(), 259u);
  EXPECT_EQ(line->written.substr(0, 3), "\x41\xFF\x0F");
  // A code of 0xFF everywhere leaves every page blank: nothing is sent.
  line->written.clear();
  // The call above left its zeros in the image, so it is blanked again to start the second case
  // from a known state.
  std::fill(image.begin(), image.end(), 0xFF);
  EXPECT_EQ(FlashProgram(link, image, IdCode{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, ChipKind::M16C), ChipResult::Done);
  EXPECT_TRUE(line->written.empty());
}

}  // namespace
}  // namespace velmar::test
