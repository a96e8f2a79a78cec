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

TEST_F(Commands, PageReadAsksForThePageAndTakesExactlyItsBytes) {
  std::string page(kPageSize, '\0');
  for (int i = 0; i < kPageSize; ++i) page[i] = static_cast<char>(i);
  line->Queue(std::string("\x80\x00", 2));  // a status answer that came late
  line->onWrite = [&](const std::string&) { line->Queue(page + "\x80"); };
  uint8_t got[kPageSize];
  EXPECT_EQ(FlashPageRead(link, 0xFFF00, got), ChipResult::Done);
  EXPECT_EQ(line->written, "\xFF\xFF\x0F");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), kPageSize), page);  // not the late answer
  EXPECT_TRUE(clock.waits.empty());
  line->written.clear();
  line->onWrite = [&](const std::string&) { line->Queue(page.substr(0, 100)); };
  EXPECT_EQ(FlashPageRead(link, 0xC000, got), ChipResult::NoReply);  // short
  EXPECT_EQ(line->written, std::string("\xFF\xC0\x00", 3));
  line->onWrite = nullptr;
  EXPECT_EQ(FlashPageRead(link, 0xC000, got), ChipResult::NoReply);  // refused
  line->dead = true;
  EXPECT_EQ(FlashPageRead(link, 0xC000, got), ChipResult::NotSent);
}

// A chip behind the scripted line: it holds `flash` (the R8C's) and answers page reads from
// it, or not at all.
class ReadBackOf : public Commands {
 protected:
  ReadBackOf() {
    image[0x100] = 0x00;   // page 0xC100
    image[0x2000] = 0x01;  // page 0xE000
    image[0x3FFF] = 0x02;  // page 0xFF00
    flash = image;
    line->onWrite = [this](const std::string& w) {
      if (w.size() != 3 || static_cast<uint8_t>(w[0]) != kCmdPageRead || !answers) return;
      reads.push_back((static_cast<uint8_t>(w[2]) << 16) | (static_cast<uint8_t>(w[1]) << 8));
      const size_t at = static_cast<size_t>(reads.back() - 0xC000);
      line->Queue(std::string(flash.begin() + at, flash.begin() + at + kPageSize));
    };
  }
  std::vector<uint8_t> flash;
  std::vector<int> reads;
  bool answers = true;
  ReadBack back;
};

TEST_F(ReadBackOf, PagesAsWrittenReadOnlyTheProgrammedPages) {
  line->Queue("\x80\x00");  // owed by the chip from before
  EXPECT_EQ(FlashReadBack(link, image, ChipKind::R8C, &back), ChipResult::Done);
  EXPECT_EQ(reads, (std::vector<int>{0xC100, 0xE000, 0xFF00}));
  EXPECT_EQ(back.pagesRead, 3);
  EXPECT_EQ(back.differing, 0);
}

TEST_F(ReadBackOf, APageThatDiffersStopsTheReadingAndIsNamed) {
  for (int i = 0; i < 12; ++i) flash[0x2000 + 200 + i] = 0x70;  // page 0xE000
  EXPECT_EQ(FlashReadBack(link, image, ChipKind::R8C, &back), ChipResult::Failed);
  EXPECT_EQ(reads, (std::vector<int>{0xC100, 0xE000}));
  EXPECT_EQ(back.address, 0xE000);
  EXPECT_EQ(back.pagesRead, 2);
  EXPECT_EQ(back.differing, 12);
  ASSERT_EQ(back.bytes.size(), ReadBack::kBytesNamed);  // bounded
  EXPECT_EQ(back.bytes[0].offset, 200);
  EXPECT_EQ(back.bytes[0].expected, 0xFF);
  EXPECT_EQ(back.bytes[0].actual, 0x70);
  EXPECT_EQ(back.bytes.back().offset, 207);
  // A single byte is enough, on the first page as on the last.
  flash = image;
  flash[0x3FFF] = 0xFF;
  reads.clear();
  EXPECT_EQ(FlashReadBack(link, image, ChipKind::R8C, &back), ChipResult::Failed);
  EXPECT_EQ(back.address, 0xFF00);
  EXPECT_EQ(back.differing, 1);
  EXPECT_EQ(back.bytes[0].offset, 0xFF);
}

TEST_F(ReadBackOf, AChipThatDoesNotAnswerIsAskedOnce) {
  answers = false;
  int writes = 0;
  auto answer = line->onWrite;
  line->onWrite = [&](const std::string& w) {
    ++writes;
    line->Queue("\x80");  // a byte that comes, not a page: as good as no answer
    answer(w);
  };
  EXPECT_EQ(FlashReadBack(link, image, ChipKind::R8C, &back), ChipResult::NoReply);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(back.address, 0xC100);
  EXPECT_EQ(back.pagesRead, 0);
  line->dead = true;
  EXPECT_EQ(FlashReadBack(link, image, ChipKind::R8C, &back), ChipResult::NotSent);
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

// When a chip is asked for its status after each page, from what its pages took. A model of
// the chip and the loader's requests: a request before the page is ready is lost, and the
// next one goes an answer window and a pause later (status pacing's own rule); or the chip
// keeps it and answers once ready.
struct PaceCase {
  const char* name;
  friend void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::pair<int, double>> pages;  // runs of pages: how many, each one's time
  size_t judgedFrom;   // the pages before this one are still being learned
  int lostAtMost;      // requests that come while the chip is busy, over the whole run
  bool keeps = false;  // the chip answers a request it got while busy once it is ready
};

class PaceOfTheChip : public ::testing::TestWithParam<PaceCase> {};

TEST_P(PaceOfTheChip, AsksWhenThePageShouldBeReady) {
  const PaceCase& c = GetParam();
  constexpr double kRetry = 0.02 + 0.005;  // an answer window, then the pause
  std::vector<double> ready;
  for (auto [count, seconds] : c.pages) ready.insert(ready.end(), count, seconds);
  ReadyPace pace;
  int lost = 0;
  double worstFirstAsk = 0;  // how much later than ready a page's first request came
  constexpr double kAnswer = ReadyPace::kRoundTrip + 0.0002;  // the line and a little latency
  for (size_t i = 0; i < ready.size(); ++i) {
    double at = pace.FirstAsk(), busyAt = -1;
    const bool first = at >= ready[i];
    if (c.keeps && !first) {
      ++lost;
      pace.Page(busyAt, at, ready[i] + kAnswer);
      continue;
    }
    for (; at < ready[i]; at += kRetry) {
      busyAt = at;
      ++lost;
    }
    pace.Page(busyAt, at, at + kAnswer);
    if (i >= c.judgedFrom && first) worstFirstAsk = std::max(worstFirstAsk, at - ready[i]);
  }
  EXPECT_LE(lost, c.lostAtMost);
  EXPECT_LE(worstFirstAsk, ReadyPace::kResolution + 1e-9);
  EXPECT_TRUE(pace.Learned());
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PaceOfTheChip,
    ::testing::Values(
        // An M16C page at the real pace: 259 bytes at 115200 baud, then its programming.
        PaceCase{"SteadyPages", {{1809, 0.0525}}, 16, 30},
        PaceCase{"SlowPages", {{600, 0.33}}, 16, 25},
        PaceCase{"ReadyAtOnce", {{100, 0.0}}, 0, 0},
        // Learned again when two pages in a row are late.
        PaceCase{"ChipSlowsDown", {{200, 0.05}, {600, 0.08}}, 220, 30},
        // Followed down when the chip gets faster, once its gap is opened again.
        PaceCase{"ChipSpeedsUp", {{300, 0.08}, {1200, 0.05}}, 700, 60},
        // One late page (the machine, the line) does not unlearn the chip's pace.
        PaceCase{"OneLatePage", {{300, 0.05}, {1, 0.09}, {300, 0.05}}, 301, 30},
        // A request kept while busy and answered once ready: the page was busy when asked,
        // not ready then.
        PaceCase{"ChipKeepsRequests", {{1809, 0.0525}}, 16, 30, true},
        PaceCase{"SlowChipKeepsRequests", {{600, 0.33}}, 16, 25, true}),
    [](const auto& info) { return std::string(info.param.name); });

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
