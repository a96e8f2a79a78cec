// XMODEM-1K sender: frames and answers against a scripted receiver.
#include <gtest/gtest.h>

#include <random>

#include "link/link.h"
#include "support/scripted_link.h"
#include "xmodem/xmodem.h"

namespace velmar::test {
namespace {

// The CRC register starts at zero and nothing is inverted at the end, so a run of zeros, or no
// bytes at all, gives 0. Starting from 0xFFFF would change all three values.
TEST(Crc16, CheckValues) {
  EXPECT_EQ(crc16_ccitt(reinterpret_cast<const uint8_t*>("123456789"), 9), 0x31C3);
  std::vector<uint8_t> zeros(1024, 0);
  EXPECT_EQ(crc16_ccitt(zeros.data(), 1024), 0);
  EXPECT_EQ(crc16_ccitt(nullptr, 0), 0);
}

// A receiver that ACKs every frame and reports like the instrument.
class ScriptedReceiver : public ScriptedLink {
 protected:
  ScriptedReceiver() {
    line->onWrite = [this](const std::string& w) {
      if (w.size() == kFrameSize) {
        frames.push_back(w);
        if (answers.empty()) {
          line->Queue("\x06");
        } else {
          line->Queue(answers.front());
          answers.pop_front();
        }
      } else if (w == "\x04") {
        line->Queue(report);
      } else if (w == "\r") {
        line->Queue("\r\nzantor#2$");
      }
    };
  }
  XModemResult Send(const std::string& content) {
    WriteFile(dir / "image.bin", content);
    return SendXModem1k(link, dir / "image.bin");
  }
  TempDir dir;
  std::vector<std::string> frames;
  std::deque<std::string> answers;  // per frame; ACK when empty
  std::string report = "\x06" "boot: check crc 0x1234 ok\r\nzantor#2$";  // the answer to EOT
};

TEST_F(ScriptedReceiver, FramesCarryNumberComplementDataAndCrc) {
  line->Queue("xyC");  // the receiver's own output before its start request
  // One byte more than a block: the second frame holds one data byte and 1023 zeros of padding.
  std::string content = RandomBytes(1025, 1);
  EXPECT_EQ(Send(content), XModemResult::Sent);
  ASSERT_EQ(frames.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const std::string& f = frames[i];
    EXPECT_EQ(f[0], '\x02');
    EXPECT_EQ(static_cast<uint8_t>(f[1]), i + 1);
    EXPECT_EQ(static_cast<uint8_t>(f[2]), 255 - (i + 1));
    std::string data = f.substr(3, 1024);
    EXPECT_EQ(data, Padded(content).substr(i * 1024, 1024));
    int crc = crc16_ccitt(reinterpret_cast<const uint8_t*>(data.data()), 1024);
    // The CRC travels high byte first, right after the 3 header bytes and 1024 data bytes.
    EXPECT_EQ(static_cast<uint8_t>(f[1027]), crc >> 8);
    EXPECT_EQ(static_cast<uint8_t>(f[1028]), crc & 0xFF);
  }
  EXPECT_EQ(frames[1].substr(4, 1023), std::string(1023, '\0'));
  EXPECT_EQ(line->written.back(), '\r');
  EXPECT_EQ(seen.status.substr(0, 4), "xyC\r");
}

// The number is one byte: block 256, at frames[255], carries 0 with complement 0xFF, and block 257
// carries 1 again.
TEST_F(ScriptedReceiver, BlockNumbersWrapAfter255) {
  line->Queue("C");
  EXPECT_EQ(Send(RandomBytes(257 * 1024, 2)), XModemResult::Sent);
  ASSERT_EQ(frames.size(), 257u);
  EXPECT_EQ(static_cast<uint8_t>(frames[255][1]), 0x00);
  EXPECT_EQ(static_cast<uint8_t>(frames[255][2]), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(frames[256][1]), 0x01);
  EXPECT_EQ(static_cast<uint8_t>(frames[256][2]), 0xFE);
}

struct AnswerCase {
  // Becomes part of the gtest test name, so it must be unique in the suite and hold only letters
  // and digits.
  const char* name;
  friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> answers;
  XModemResult result;
  // Frames written, repeats included. The 3000 bytes fill three blocks, so ten NAKs on the first
  // give 10 + 3 = 13.
  size_t frames;
};

class BlockAnswers : public ScriptedReceiver, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(BlockAnswers, DecideTheTransfer) {
  const AnswerCase& c = GetParam();
  answers.assign(c.answers.begin(), c.answers.end());
  line->Queue("C");
  EXPECT_EQ(Send(RandomBytes(3000, 3)), c.result);
  EXPECT_EQ(frames.size(), c.frames);
}

std::vector<std::string> Naks(int n, const std::string& then = "") {
  std::vector<std::string> v(n, "\x15");
  if (!then.empty()) v.push_back(then);
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Xmodem, BlockAnswers,
    ::testing::Values(AnswerCase{"TenNaksThenAck", Naks(10), XModemResult::Sent, 13},
                      AnswerCase{"NakCountRestartsPerBlock", [] {
                                   // Ten NAKs and an ACK take 11 frames for block 1, ten more NAKs
                                   // and the default ACK 11 for block 2, and block 3 takes one:
                                   // 23. A count kept across blocks would stop the transfer at the
                                   // eleventh NAK.
                                   auto v = Naks(10, "\x06");
                                   auto w = Naks(10);
                                   v.insert(v.end(), w.begin(), w.end());
                                   return v;
                                 }(), XModemResult::Sent, 23},
                      AnswerCase{"EleventhNak", Naks(11), XModemResult::TooManyNaks, 11},
                      AnswerCase{"Cancel", {"\x06", "\x18"}, XModemResult::Cancelled, 2},
                      // A start request that crossed the first block on the line is
                      // not its answer; the ACK behind it is. Later blocks get no such grace.
                      AnswerCase{"StartRequestCrossingTheFirstBlock", {"CC\x06"}, XModemResult::Sent, 3},
                      AnswerCase{"StartRequestAgain", {"C"}, XModemResult::UnexpectedAnswer, 1},
                      AnswerCase{"StartRequestAnsweringALaterBlock", {"\x06", "C\x06"}, XModemResult::UnexpectedAnswer, 2},
                      AnswerCase{"Silence", {""}, XModemResult::UnexpectedAnswer, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The writer's report after EOT: only "check crc ... ok" is a sent image; "not ok" is an
// image the instrument received corrupt, with the receiver's line kept as it said it.
struct ReportCase {
  const char* name;
  friend void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }
  std::string report;
  XModemResult result;
  std::string said;
};

class ReceiverReport : public ScriptedReceiver, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ReceiverReport, DecidesTheResultAndKeepsTheReceiversWords) {
  const ReportCase& c = GetParam();
  report = c.report;
  line->Queue("C");
  std::string said = "untouched";
  EXPECT_EQ(SendXModem1kBytes(link, RandomBytes(3000, 4), &said), c.result);
  EXPECT_EQ(said, c.said.empty() ? "untouched" : c.said);
}

INSTANTIATE_TEST_SUITE_P(
    Xmodem, ReceiverReport,
    ::testing::Values(
        ReportCase{"Ok", "\x06" "boot: /dev/hd/hdd: 3000 bytes written\r\nboot: check crc 0x1234 ok\r\nzantor#2$",
                   XModemResult::Sent, ""},
        ReportCase{"NotOk", "\x06" "boot: /dev/hd/hdd: 3000 bytes written\r\nboot: check crc 0x6AFA not ok\r\nzantor#2$",
                   XModemResult::ReportNotOk, "boot: check crc 0x6AFA not ok"},
        // A report that says neither is no verdict on the image: nothing of the receiver's is kept.
        ReportCase{"Mismatch", "\x06" "boot: check crc 0x6AFA mismatch\r\nzantor#2$", XModemResult::NoStartOrReport, ""},
        ReportCase{"NoCheck", "\x06" "boot: verify skipped\r\nzantor#2$", XModemResult::NoStartOrReport, ""},
        ReportCase{"NoAckToEot", "", XModemResult::NoStartOrReport, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptedReceiver, EmptyFileSendsOnlyEot) {
  line->Queue("C");
  // The scripted report comes only in reply to EOT, so this result also proves that EOT was
  // written.
  EXPECT_EQ(Send(""), XModemResult::Sent);
  EXPECT_TRUE(frames.empty());
}

// A receiver that may be running is cancelled and the shell's line ended before anything
// else is sent.
TEST_F(ScriptedReceiver, NoStartRequestCancelsTheReceiver) {
  EXPECT_EQ(Send("abc"), XModemResult::NoStartOrReport);
  ASSERT_FALSE(line->written.empty());
  EXPECT_EQ(line->written.substr(0, 8), std::string(8, '\x18'));
  // The first byte that is not CAN is also the last one written, so nothing but the closing
  // carriage return follows the cancel bytes.
  EXPECT_EQ(line->written.find_first_not_of('\x18'), line->written.size() - 1);
  EXPECT_EQ(line->written.back(), '\r');
}

TEST_F(ScriptedReceiver, UnreadableFileFailsBeforeAnythingIsSent) {
  line->Queue("C");
  EXPECT_EQ(SendXModem1k(link, dir / "missing.bin"), XModemResult::Unreadable);
  EXPECT_TRUE(line->written.empty());
  EXPECT_EQ(line->input.size(), 1u);  // the start request was not even read
}

}  // namespace
}  // namespace velmar::test
