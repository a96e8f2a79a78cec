// XMODEM-1K sender: frames against a scripted receiver, files against lrzsz's rx,
// the whole path and its faults against velmar-sim.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

#include "link/link.h"
#include "support/scripted_line.h"
#include "support/sim_fixture.h"
#include "xmodem/xmodem.h"

extern char** environ;

namespace velmar::test {
namespace {

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::string Padded(std::string s) {
  s.resize((s.size() + 1023) / 1024 * 1024, '\0');
  return s;
}

TEST(Crc16, CheckValues) {
  EXPECT_EQ(crc16_ccitt(reinterpret_cast<const uint8_t*>("123456789"), 9), 0x31C3);
  std::vector<uint8_t> zeros(1024, 0);
  EXPECT_EQ(crc16_ccitt(zeros.data(), 1024), 0);
  EXPECT_EQ(crc16_ccitt(nullptr, 0), 0);
}

// A receiver that ACKs every frame and reports like the instrument.
class ScriptedReceiver : public ScriptedLoader {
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
        line->Queue("\x06" "boot: check crc 0x1234 ok\r\nzantor#2$");
      } else if (w == "\r") {
        line->Queue("\r\nzantor#2$");
      }
    };
  }
  int Send(const std::string& content) {
    WriteFile(dir / "image.bin", content);
    return SendXModem1k(*loader, dir / "image.bin");
  }
  TempDir dir;
  std::vector<std::string> frames;
  std::deque<std::string> answers;  // per frame; ACK when empty
};

TEST_F(ScriptedReceiver, FramesCarryNumberComplementDataAndCrc) {
  line->Queue("xyC");  // the receiver's own output before its start request
  std::string content = RandomBytes(1025, 1);
  EXPECT_EQ(Send(content), 0);
  ASSERT_EQ(frames.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const std::string& f = frames[i];
    EXPECT_EQ(f[0], '\x02');
    EXPECT_EQ(static_cast<uint8_t>(f[1]), i + 1);
    EXPECT_EQ(static_cast<uint8_t>(f[2]), 255 - (i + 1));
    std::string data = f.substr(3, 1024);
    EXPECT_EQ(data, Padded(content).substr(i * 1024, 1024));
    int crc = crc16_ccitt(reinterpret_cast<const uint8_t*>(data.data()), 1024);
    EXPECT_EQ(static_cast<uint8_t>(f[1027]), crc >> 8);
    EXPECT_EQ(static_cast<uint8_t>(f[1028]), crc & 0xFF);
  }
  EXPECT_EQ(frames[1].substr(4, 1023), std::string(1023, '\0'));
  EXPECT_EQ(line->written.back(), '\r');
  EXPECT_EQ(panels.Text(1, MAIN_STATUS).substr(0, 4), "xyC\r");
  loader->log.Close();
}

TEST_F(ScriptedReceiver, BlockNumbersWrapAfter255) {
  line->Queue("C");
  EXPECT_EQ(Send(RandomBytes(257 * 1024, 2)), 0);
  ASSERT_EQ(frames.size(), 257u);
  EXPECT_EQ(static_cast<uint8_t>(frames[255][1]), 0x00);
  EXPECT_EQ(static_cast<uint8_t>(frames[255][2]), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(frames[256][1]), 0x01);
  EXPECT_EQ(static_cast<uint8_t>(frames[256][2]), 0xFE);
}

struct AnswerCase {
  const char* name;
  friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> answers;
  int result;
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
    ::testing::Values(AnswerCase{"TenNaksThenAck", Naks(10), 0, 13},
                      AnswerCase{"NakCountRestartsPerBlock", [] {
                                   auto v = Naks(10, "\x06");
                                   auto w = Naks(10);
                                   v.insert(v.end(), w.begin(), w.end());
                                   return v;
                                 }(), 0, 23},
                      AnswerCase{"EleventhNak", Naks(11), -1, 11},
                      AnswerCase{"Cancel", {"\x06", "\x18"}, -2, 2},
                      // A start request that crossed the first block on the line is
                      // not its answer; the ACK behind it is. Later blocks get no such grace.
                      AnswerCase{"StartRequestCrossingTheFirstBlock", {"CC\x06"}, 0, 3},
                      AnswerCase{"StartRequestAgain", {"C"}, -3, 1},
                      AnswerCase{"StartRequestAnsweringALaterBlock", {"\x06", "C\x06"}, -3, 2},
                      AnswerCase{"Silence", {""}, -3, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptedReceiver, EmptyFileSendsOnlyEot) {
  line->Queue("C");
  EXPECT_EQ(Send(""), 0);
  EXPECT_TRUE(frames.empty());
}

// The failure exit still logs its lines; a receiver that may be running is cancelled and
// the shell's line ended before anything else is sent.
TEST_F(ScriptedReceiver, NoStartRequestKeepsTheLogAndCancelsTheReceiver) {
  loader->log.Open(dir / "Velmar.log");
  EXPECT_EQ(Send("abc"), -4);
  EXPECT_NE(loader->log.ptLog(), -1);
  ASSERT_FALSE(line->written.empty());
  EXPECT_EQ(line->written.substr(0, 8), std::string(8, '\x18'));
  EXPECT_EQ(line->written.find_first_not_of('\x18'), line->written.size() - 1);
  EXPECT_EQ(line->written.back(), '\r');
}

TEST_F(ScriptedReceiver, UnreadableFileFailsBeforeAnythingIsSent) {
  line->Queue("C");
  EXPECT_EQ(SendXModem1k(*loader, dir / "missing.bin"), -5);
  EXPECT_TRUE(line->written.empty());
  EXPECT_EQ(line->input.size(), 1u);  // the start request was not even read
}

// --- lrzsz's rx as the receiver -------------------------------------------------------

// rx talks through two pipes that we copy to and from the pty's master: it never sees a
// tty (its own line settings cannot interfere), and its exit cannot flush its last ACK away.
class LrzszRx {
 public:
  LrzszRx(const std::string& cwd, int master) : master_(master) {
    signal(SIGPIPE, SIG_IGN);  // rx may be gone when the last bytes reach its pipe
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::string cd = cwd;
    // rx refuses absolute output paths: run it inside the folder with a relative name.
    const char* argv[] = {"/bin/sh", "-c", "cd \"$0\" && exec rx -c -b -q out.bin", cd.c_str(), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, "/bin/sh", &fa, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    toRx_ = in[1];
    fromRx_ = std::thread([fd = out[0], master] {
      char buf[256];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) (void)!write(master, buf, n);
      close(fd);
      // rx says nothing after the transfer; the instrument's writer would report here.
      std::string report = "boot: check crc ok\r\n";
      report.resize(500, ' ');
      report += "\r\nzantor#2$";
      (void)!write(master, report.data(), report.size());
    });
    toRx_thread_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) {
          if (done_) break;
          continue;
        }
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0 || write(toRx_, buf, n) != n) break;
      }
    });
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    fromRx_.join();
    done_ = true;
    toRx_thread_.join();
    close(toRx_);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  int master_;
  int toRx_ = -1;
  pid_t pid_ = -1;
  std::atomic<bool> done_{false};
  std::thread fromRx_, toRx_thread_;
};

// Real timeouts (rx must never be rushed), short fixed waits.
class PatientClock : public Clock {
 public:
  void Wait(double seconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 10))); }
  std::chrono::milliseconds Scaled(double seconds) const override {
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  }
};

class AgainstRx : public ::testing::TestWithParam<size_t> {};

TEST_P(AgainstRx, FileArrivesWithZeroPadding) {
  TempDir dir;
  PatientClock clock;
  RecordingPanels panels(clock);
  ComPorts com(clock);
  FixedDeviceLister devices({});
  FakeRunner runner;
  int master, slave;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  Services s{panels, com, devices, clock, runner};
  Loader loader(s);
  loader.st.panel1 = panels.LoadPanel(kResMainPanel);
  loader.st.portCom = com.NumberFor(name);
  ASSERT_EQ(com.OpenComConfig(loader.st.portCom), 0) << com.LastOpenError();
  com.SetComTime(loader.st.portCom, 30.0);  // rx may take a moment to start
  std::string content = RandomBytes(GetParam(), static_cast<unsigned>(GetParam()));
  WriteFile(dir / "image.bin", content);
  LrzszRx rx(dir.path(), master);
  EXPECT_EQ(SendXModem1k(loader, dir / "image.bin"), 0);
  EXPECT_EQ(rx.Wait(), 0);
  EXPECT_EQ(ReadFile(dir / "out.bin"), Padded(content));
  com.CloseCom(loader.st.portCom);
  close(master);
  close(slave);
}

INSTANTIATE_TEST_SUITE_P(Lrzsz, AgainstRx, ::testing::Values(0, 1, 1024, 1025, 300000));

// --- The instrument's receiver ----------------------------------------------------------

struct SimCase {
  const char* name;
  friend void PrintTo(const SimCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> simArgs;
  int result;
  bool written;  // the partition holds the image
};

class SimTransfer : public SimFixture, public ::testing::WithParamInterface<SimCase> {};

TEST_P(SimTransfer, ThroughTheInstrumentsReceiver) {
  const SimCase& c = GetParam();
  Start(c.simArgs);
  OpenPort();
  for (const char* cmd : {"stty -ixon\r", "boot -e /dev/hd/hdd\r", "mkfifo /xm\r", "boot -w -f /dev/hd/hdd < /xm &\r"})
    ASSERT_EQ(EnvoiCommande(*loader, cmd, std::string(cmd).find("-e") != std::string::npos ? 500.0 : 1.0, kModeAnswer), 0) << cmd;
  ASSERT_EQ(EnvoiCommande(*loader, "xmodem -r -k /xm\r", 1.0, kModeStart), 0);
  std::string image = RandomBytes(20000, 7);
  WriteFile(dir / "image.bin", image);
  EXPECT_EQ(SendXModem1k(*loader, dir / "image.bin"), c.result);
  if (c.written) {
    EXPECT_EQ(SimFile("hdd.img"), Padded(image));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sim, SimTransfer,
    ::testing::Values(SimCase{"Sound", {}, 0, true},
                      SimCase{"TenNaksThenAck", {"--fault", "nak-block=2:10"}, 0, true},
                      SimCase{"EleventhNak", {"--fault", "nak-block=2:11"}, -1, false},
                      SimCase{"Cancel", {"--fault", "can-at-block=3"}, -2, false},
                      SimCase{"Garbage", {"--fault", "garbage-at-block=2"}, -3, false},
                      SimCase{"NoStartRequest", {"--fault", "no-c"}, -4, false},
                      SimCase{"NoAckToEot", {"--fault", "no-eot-ack"}, -4, true},
                      SimCase{"ReportWithoutCheckCrc", {"--fault", "report-no-crc"}, -4, true},
                      SimCase{"ReportWithoutOk", {"--fault", "report-no-ok"}, -4, true},
                      SimCase{"OkOnALaterRead", {"--fault", "report-ok-late"}, 0, true},
                      SimCase{"LineNoise", {"--fault", "noise=5000"}, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimFixture, ReportTextWithoutOkIsLoggedTwiceThenTheOk) {
  Start({"--fault", "report-ok-late"});
  OpenPort();
  for (const char* cmd : {"mkfifo /xm\r", "boot -w -f /dev/hd/hdd < /xm &\r"})
    ASSERT_EQ(EnvoiCommande(*loader, cmd, 1.0, kModeAnswer), 0);
  EnvoiCommande(*loader, "xmodem -r -k /xm\r", 1.0, kModeStart);
  WriteFile(dir / "image.bin", "small");
  ASSERT_EQ(SendXModem1k(*loader, dir / "image.bin"), 0);
  loader->log.Close();
  std::string log = Log();
  std::string first = "boot: check crc";
  size_t a = log.find(first), b = log.find(first, a + 1);
  EXPECT_NE(a, std::string::npos);
  EXPECT_NE(b, std::string::npos);
  EXPECT_EQ(log.find(first, b + 1), std::string::npos);
  EXPECT_NE(log.find("boot: verify ok"), std::string::npos);
}

}  // namespace
}  // namespace velmar::test
