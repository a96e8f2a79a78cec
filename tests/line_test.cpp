// The read loop every port shares (pending bytes, stop byte, deadline, line gone) over a
// scripted byte source, and the time arithmetic under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "link/link.h"
#include "platform/serial.h"
#include "support/fixtures.h"

namespace velmar::test {
namespace {

using std::chrono::milliseconds;
using Clock_ = std::chrono::steady_clock;

TEST(Deadline, RemainingTimeRoundsUpAndNeverGoesNegative) {
  Clock_::time_point t0{};
  Deadline d(t0, milliseconds(100));
  EXPECT_EQ(d.RemainingMs(t0), 100);
  EXPECT_EQ(d.RemainingMs(t0 + std::chrono::microseconds(99500)), 1);  // 0.5 ms left still waits
  EXPECT_EQ(d.RemainingMs(t0 + milliseconds(100)), 0);
  EXPECT_EQ(d.RemainingMs(t0 + milliseconds(250)), 0);
  EXPECT_FALSE(d.Expired(t0 + milliseconds(99)));
  EXPECT_TRUE(d.Expired(t0 + milliseconds(100)));
}

TEST(SystemClock, ScalesEveryWait) {
  SystemClock c(0.05);
  EXPECT_EQ(c.Scaled(3.0), milliseconds(150));
  EXPECT_EQ(c.Scaled(500.0), milliseconds(25000));
  EXPECT_EQ(c.Scaled(0.0), milliseconds(0));
  EXPECT_EQ(SystemClock(1.0).Scaled(0.11), milliseconds(110));
}

// The slack lengthens the timeouts only, and can never shorten them.
TEST(SystemClock, SlackLengthensTimeoutsNotWaits) {
  struct Case {
    double slack;
    milliseconds timeout;
  };
  for (const Case& c : {Case{10.0, milliseconds(1500)}, Case{1.0, milliseconds(150)}, Case{0.1, milliseconds(150)},
                        Case{0.0, milliseconds(150)}, Case{-4.0, milliseconds(150)}}) {
    SystemClock clock(0.05, c.slack);
    EXPECT_EQ(clock.Timeout(3.0), c.timeout) << "slack " << c.slack;
    EXPECT_EQ(clock.Scaled(3.0), milliseconds(150)) << "slack " << c.slack;
  }
}

// One answer of the OS per ReadSome call: bytes, "" for a wait that passed empty, or the
// line gone. Records what was asked of it.
struct Step {
  std::string bytes;
  bool gone = false;
};

class StepSource : public ByteSource {
 public:
  StepSource(std::deque<Step> steps, std::vector<int>* waits, int* drops)
      : steps_(std::move(steps)), waits_(waits), drops_(drops) {}
  int ReadSome(uint8_t* buf, int capacity, int waitMs) override {
    waits_->push_back(waitMs);
    if (steps_.empty()) return 0;
    Step s = steps_.front();
    steps_.pop_front();
    if (s.gone) return -1;
    EXPECT_LE(static_cast<int>(s.bytes.size()), capacity);
    std::copy(s.bytes.begin(), s.bytes.end(), buf);
    return static_cast<int>(s.bytes.size());
  }
  int Write(const uint8_t*, int count) override { return count; }
  void DropInput() override { ++*drops_; }
  void DropOutput() override {}

 private:
  std::deque<Step> steps_;
  std::vector<int>* waits_;
  int* drops_;
};

struct ReadOp {
  int count, stop, timeoutMs;
  bool flushFirst;
  std::string want;
  LineStatus status;
};

struct LineCase {
  const char* name;
  friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }
  std::deque<Step> steps;
  std::vector<ReadOp> reads;
  size_t sourceCalls;  // ReadSome calls in all
};

class ReadLoop : public ::testing::TestWithParam<LineCase> {};

TEST_P(ReadLoop, CountStopByteDeadlineAndLineGone) {
  const LineCase& c = GetParam();
  std::vector<int> waits;
  int drops = 0;
  BufferedLine line(std::make_unique<StepSource>(c.steps, &waits, &drops));
  int flushes = 0;
  for (const ReadOp& r : c.reads) {
    if (r.flushFirst) {
      line.FlushIn();
      ++flushes;
    }
    uint8_t buf[64];
    LineRead got = line.Read(buf, r.count, r.stop, milliseconds(r.timeoutMs));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(got.count)), r.want);
    EXPECT_EQ(got.status, r.status);
  }
  EXPECT_EQ(waits.size(), c.sourceCalls);
  EXPECT_EQ(drops, flushes);
  // A timed read waits at the OS, and looks once more, without waiting, before it gives up.
  const ReadOp& last = c.reads.back();
  if (last.status == LineStatus::TimedOut && last.timeoutMs > 0) {
    ASSERT_GE(waits.size(), 2u);
    EXPECT_GT(waits[waits.size() - 2], 0);
    EXPECT_EQ(waits.back(), 0);
  }
}

constexpr LineStatus kOk = LineStatus::Done;
constexpr LineStatus kT = LineStatus::TimedOut;
constexpr LineStatus kIo = LineStatus::Gone;

INSTANTIATE_TEST_SUITE_P(
    Line, ReadLoop,
    ::testing::Values(
        LineCase{"StopByteKeepsTheRestForTheNextRead",
                 {{"zantor#2$ta"}, {"il"}},
                 {{100, '$', 1000, false, "zantor#2", kOk}, {4, -1, 1000, false, "tail", kOk}},
                 2},
        LineCase{"CountEndsTheReadBeforeTheStopByte", {{"abc$"}}, {{2, '$', 1000, false, "ab", kOk}, {5, '$', 1000, false, "c", kOk}}, 1},
        LineCase{"BytesAcrossChunksMakeOneAnswer", {{"zan"}, {""}, {"tor#"}, {"2$"}}, {{100, '$', 1000, false, "zantor#2", kOk}}, 4},
        // The wait passed empty, but the bytes are there when the loop looks once more.
        LineCase{"LateReaderStillGetsBytesThatCameInTime", {{""}, {"abc"}}, {{3, -1, 50, false, "abc", kOk}}, 2},
        LineCase{"TimeoutReturnsWhatCameAndSaysSo", {{"ab"}, {""}, {""}}, {{10, '$', 50, false, "ab", kT}}, 3},
        LineCase{"ZeroTimeoutLooksOnce", {}, {{1, -1, 0, false, "", kT}}, 1},
        LineCase{"LineGoneAfterBytesGivesThemThenTheError",
                 {{"ab"}, {"", true}},
                 {{10, -1, 1000, false, "ab", kIo}, {1, -1, 1000, false, "", kIo}},
                 2},
        LineCase{"FlushDropsBytesReadAhead",
                 {{"stale$old"}, {"fresh$"}},
                 {{50, '$', 1000, false, "stale", kOk}, {50, '$', 1000, true, "fresh", kOk}},
                 2}));

// A write that cannot go out means the adapter is gone: the reads that follow say so at
// once instead of waiting out their time, and the owner hears of it without reading.
TEST(Line, AFailedWriteLeavesTheLineGone) {
  class DeadWrites : public ByteSource {
   public:
    int ReadSome(uint8_t*, int, int) override { return 0; }
    int Write(const uint8_t*, int) override { return -1; }
    void DropInput() override {}
    void DropOutput() override {}
  };
  BufferedLine line(std::make_unique<DeadWrites>());
  EXPECT_FALSE(line.Gone());
  const uint8_t cr = '\r';
  EXPECT_EQ(line.Write(&cr, 1), -1);
  EXPECT_TRUE(line.Gone());
  uint8_t buf[4];
  EXPECT_EQ(line.Read(buf, 4, -1, milliseconds(60000)).status, LineStatus::Gone);
}

// A line that gives NULs on every look (noise, a break, a failing adapter), after an
// answer padded with them: the answer is read whole, a read past it ends at its deadline
// or its raw byte cap instead of starting a new timeout with every call.
class NulSource : public ByteSource {
 public:
  explicit NulSource(std::string first) : first_(std::move(first)) {}
  int ReadSome(uint8_t* buf, int capacity, int) override {
    std::string chunk = first_.empty() ? std::string(512, '\0') : first_;
    first_.clear();
    int n = std::min(capacity, static_cast<int>(chunk.size()));
    std::copy(chunk.begin(), chunk.begin() + n, buf);
    return n;
  }
  int Write(const uint8_t*, int count) override { return count; }
  void DropInput() override {}
  void DropOutput() override {}

 private:
  std::string first_;
};

struct NullSinks : LogSink, LinkObserver {
  void Write(const std::string&) override {}
  void Status(const std::string&) override {}
  void Answer(const std::string&) override {}
  void Exchange(const std::string&, const std::string&) override {}
  void Problem(const std::string&) override {}
};

TEST(ReadText, AFloodOfNulsEndsTheReadAndAPaddedAnswerIsReadWhole) {
  std::string padded;
  for (char c : std::string("zantor#5$")) padded += std::string(1, c) + std::string(40, '\0');
  SystemClock clock(1.0);
  ComPorts com(clock, [&](const std::string&, std::string*) -> std::unique_ptr<SerialLine> {
    return std::make_unique<BufferedLine>(std::make_unique<NulSource>(padded));
  });
  NullSinks sinks;
  std::atomic<int> port{com.NumberFor("flood")};
  ASSERT_EQ(com.OpenComConfig(port), 0);
  LinkContext L{com, clock, sinks, sinks, port};
  EXPECT_EQ(ReadText(L, 50, '$', 3.0), "zantor#5");

  struct Case {
    int count, stop;
    double timeout;
  };
  for (const Case& c : {Case{50, '$', 60.0}, Case{1000, '.', 60.0}, Case{100, -1, 0.3}}) {
    const auto start = Clock_::now();
    LineStatus status = LineStatus::Gone;
    size_t raw = 0;
    std::string text = ReadText(L, c.count, c.stop, c.timeout, &status, &raw);
    const double took = std::chrono::duration<double>(Clock_::now() - start).count();
    EXPECT_EQ(text, "") << c.count;
    EXPECT_LT(took, 5.0) << c.count;  // a minute's deadline: the byte cap ended it
    EXPECT_GT(raw, static_cast<size_t>(c.count)) << c.count;
    EXPECT_LE(raw, static_cast<size_t>(c.count) * kRawBytesPerByte + 1024) << c.count;
  }
}

}  // namespace
}  // namespace velmar::test
