// The termios backend on a pseudo-terminal pair.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/serial.h"
#include "support/fixtures.h"

namespace velmar::test {
namespace {

using std::chrono::milliseconds;
using Clock_ = std::chrono::steady_clock;

// Plays the instrument on the master side of a pseudo-terminal while the serial line under test
// opens the slave side by its path. Peer puts bytes on the wire, and Read returns what the line
// delivered along with its status. SetUp opens the line for each test; the port table test closes
// it first, since a port can be opened only once at a time.
class Pty : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    path = name;
    std::string err;
    line = OpenSerialLine(path, &err);
    ASSERT_TRUE(line) << err;
  }
  void TearDown() override {
    line.reset();
    // The hang-up test has already closed the master and left -1 here.
    if (master >= 0) close(master);
    close(slave);
  }
  void Peer(const std::string& bytes) { ASSERT_EQ(write(master, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
  // A stop of -1 means that no byte ends the read early; count must not exceed the buffer's 256.
  std::string Read(int count, int stop, int ms, LineStatus* status) {
    uint8_t buf[256];
    LineRead r = line->Read(buf, count, stop, milliseconds(ms));
    *status = r.status;
    return std::string(reinterpret_cast<char*>(buf), r.count);
  }
  int master = -1, slave = -1;
  std::string path;
  std::unique_ptr<SerialLine> line;
};

TEST_F(Pty, ReadEndsAtCountOrStopByteAndKeepsTheRest) {
  Peer("zantor#2$tail");
  // Preset to a status the read must not return, so a value left untouched cannot pass.
  LineStatus status = LineStatus::Gone;
  // The stop byte is consumed but not returned, so the next read starts at "tail".
  EXPECT_EQ(Read(100, '$', 1000, &status), "zantor#2");
  EXPECT_EQ(status, LineStatus::Done);
  status = LineStatus::Gone;
  EXPECT_EQ(Read(2, -1, 1000, &status), "ta");
  EXPECT_EQ(status, LineStatus::Done);
  EXPECT_EQ(Read(2, -1, 1000, &status), "il");
}

TEST_F(Pty, TimeoutReturnsWhatCameAndSaysSo) {
  Peer("abc");
  LineStatus status = LineStatus::Done;
  auto t0 = Clock_::now();
  EXPECT_EQ(Read(10, '$', 60, &status), "abc");
  auto took = Clock_::now() - t0;
  EXPECT_EQ(status, LineStatus::TimedOut);
  // The lower bound catches a read that gives up early, the upper one a read that waits far beyond
  // its 60 ms.
  EXPECT_GE(took, milliseconds(60));
  EXPECT_LT(took, milliseconds(2000));
}

TEST_F(Pty, WritesReachThePeerInOrder) {
  // 3 + 256 = 259 bytes, with FF and a control byte among them, which have to pass without any
  // terminal processing.
  std::string frame = "\x41\xFF\x0F" + std::string(256, '\x5A');
  EXPECT_EQ(line->Write(reinterpret_cast<const uint8_t*>(frame.data()), (int)frame.size()), (int)frame.size());
  std::string got;
  char buf[512];
  // The master may hand the frame over in several pieces.
  while (got.size() < frame.size()) {
    ssize_t n = read(master, buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, n);
  }
  EXPECT_EQ(got, frame);
}

TEST_F(Pty, FlushDropsQueuedInput) {
  Peer("stale");
  // Gives the stale bytes 20 ms to reach the input queue; flushing earlier could miss them.
  usleep(20000);
  line->FlushIn();
  Peer("fresh$");
  LineStatus status;
  EXPECT_EQ(Read(50, '$', 1000, &status), "fresh");
}

TEST_F(Pty, SecondOpenIsRefusedWithAReasonAndAFix) {
  std::string err;
  // The fixture's own line still holds the port, so the refusal works even within one process.
  EXPECT_FALSE(OpenSerialLine(path, &err));
  EXPECT_NE(err.find("another program holds the port"), std::string::npos) << err;
}

TEST_F(Pty, MissingDeviceNamesTheCause) {
  std::string err;
  EXPECT_FALSE(OpenSerialLine("/dev/ttyUSB-none", &err));
  EXPECT_NE(err.find("No such file"), std::string::npos) << err;
  EXPECT_NE(err.find("plugged in"), std::string::npos) << err;
}

TEST_F(Pty, VanishedPeerIsAnErrorNotAHang) {
  close(master);
  // Keeps TearDown from closing the same descriptor number twice.
  master = -1;
  LineStatus status = LineStatus::Done;
  auto t0 = Clock_::now();
  Read(10, -1, 5000, &status);
  EXPECT_EQ(status, LineStatus::Gone);
  EXPECT_TRUE(line->Gone());
  // Far below the 5 s the read was allowed, so the hang-up itself ended it.
  EXPECT_LT(Clock_::now() - t0, milliseconds(2000));
}

// Each read waits as long as it was told: a short wait before does not shorten a long one.
TEST_F(Pty, PortTableReadsWaitTheirOwnTimeout) {
  line.reset();  // the table opens the device itself
  FakeClock clock;
  clock.scale = 1.0;
  ComPorts com(clock);
  int port = com.NumberFor(path);
  EXPECT_EQ(com.NumberFor(path), port);
  EXPECT_EQ(com.NodeOf(port), path);
  ASSERT_EQ(com.OpenComConfig(port), 0) << com.LastOpenError();
  EXPECT_LT(com.ComRdByte(port, 0.05), 0);
  uint8_t buf[8];
  EXPECT_EQ(com.ComRdTerm(port, buf, 8, '$', 0.05).status, LineStatus::TimedOut);
  // The answer comes after 300 ms, six times the 50 ms of the reads before. A read still using
  // their timeout would end before it.
  std::thread late([this] {
    std::this_thread::sleep_for(milliseconds(300));
    Peer("ok$");
  });
  LineRead r = com.ComRdTerm(port, buf, 8, '$', 10.0);
  // Joined before the checks, since the thread uses this fixture.
  late.join();
  EXPECT_EQ(r.status, LineStatus::Done);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.count), "ok");
  EXPECT_FALSE(com.Gone(port));
  com.CloseCom(port);
  // Once closed, the port refuses writes and its reads report Gone at once instead of timing out.
  EXPECT_LT(com.ComWrt(port, "x"), 0);
  EXPECT_EQ(com.ComRd(port, buf, 1, 1.0).status, LineStatus::Gone);
  EXPECT_TRUE(com.Gone(port));
}

}  // namespace
}  // namespace velmar::test
