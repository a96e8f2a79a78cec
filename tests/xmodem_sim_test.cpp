// XMODEM-1K sender: files against lrzsz's rx, the whole path and its faults against
// velmar-sim.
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
#include "support/sim_fixture.h"
#include "xmodem/xmodem.h"

extern char** environ;

namespace velmar::test {
namespace {

// A transfer to the virtual instrument's receiver, from a loader on its pseudo-terminal.
using XmodemSim = SimFixture;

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
  // rx may take a moment to start on a loaded machine.
  std::chrono::milliseconds Timeout(double seconds) const override { return Scaled(seconds * 10); }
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
  loader.st.ui.panel1 = panels.LoadPanel(kResMainPanel);
  loader.st.shared.portCom = com.NumberFor(name);
  ASSERT_EQ(com.OpenComConfig(loader.st.shared.portCom), 0) << com.LastOpenError();
  std::string content = RandomBytes(GetParam(), static_cast<unsigned>(GetParam()));
  WriteFile(dir / "image.bin", content);
  LrzszRx rx(dir.path(), master);
  EXPECT_EQ(SendXModem1k(loader.link, dir / "image.bin"), XModemResult::Sent);
  EXPECT_EQ(rx.Wait(), 0);
  EXPECT_EQ(ReadFile(dir / "out.bin"), Padded(content));
  com.CloseCom(loader.st.shared.portCom);
  close(master);
  close(slave);
}

INSTANTIATE_TEST_SUITE_P(Lrzsz, AgainstRx, ::testing::Values(0, 1, 1024, 1025, 300000));

// --- The instrument's receiver ----------------------------------------------------------

struct SimCase {
  const char* name;
  friend void PrintTo(const SimCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> simArgs;
  XModemResult result;
  bool written;  // the partition holds the image
};

class SimTransfer : public SimFixture, public ::testing::WithParamInterface<SimCase> {};

TEST_P(SimTransfer, ThroughTheInstrumentsReceiver) {
  const SimCase& c = GetParam();
  Start(c.simArgs);
  OpenPort();
  for (const char* cmd : {"stty -ixon\r", "boot -e /dev/hd/hdd\r", "mkfifo /xm\r", "boot -w -f /dev/hd/hdd < /xm &\r"})
    ASSERT_EQ(EnvoiCommande(loader->link, cmd, std::string(cmd).find("-e") != std::string::npos ? 500.0 : 1.0, kModeAnswer), ShellResult::Answered) << cmd;
  ASSERT_EQ(EnvoiCommande(loader->link, "xmodem -r -k /xm\r", 1.0, kModeStart), ShellResult::Answered);
  std::string image = RandomBytes(20000, 7);
  WriteFile(dir / "image.bin", image);
  EXPECT_EQ(SendXModem1k(loader->link, dir / "image.bin"), c.result);
  if (c.written) {
    EXPECT_EQ(SimFile("hdd.img"), Padded(image));
  }
  if (c.result == XModemResult::Sent) {
    // The report's read ended at the receiver's prompt, not at its "ok" and not past it:
    // the next command gets its own answer.
    const std::optional<std::string> answer = ShellAnswer(loader->link, "btb -f /usr/share/btb/.fsetup snum.val\r", 3.0);
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->find("snum.val=12345"), std::string::npos) << *answer;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sim, SimTransfer,
    ::testing::Values(SimCase{"Sound", {}, XModemResult::Sent, true},
                      SimCase{"TenNaksThenAck", {"--fault", "nak-block=2:10"}, XModemResult::Sent, true},
                      SimCase{"EleventhNak", {"--fault", "nak-block=2:11"}, XModemResult::TooManyNaks, false},
                      SimCase{"Cancel", {"--fault", "can-at-block=3"}, XModemResult::Cancelled, false},
                      SimCase{"Garbage", {"--fault", "garbage-at-block=2"}, XModemResult::UnexpectedAnswer, false},
                      SimCase{"NoStartRequest", {"--fault", "no-c"}, XModemResult::NoStartOrReport, false},
                      SimCase{"NoAckToEot", {"--fault", "no-eot-ack"}, XModemResult::NoStartOrReport, true},
                      SimCase{"ReportWithoutCheckCrc", {"--fault", "report-no-crc"}, XModemResult::NoStartOrReport, true},
                      SimCase{"ReportWithoutOk", {"--fault", "report-no-ok"}, XModemResult::NoStartOrReport, true},
                      SimCase{"ReportNotOk", {"--fault", "report-not-ok"}, XModemResult::ReportNotOk, true},
                      SimCase{"OkOnALaterRead", {"--fault", "report-ok-late"}, XModemResult::Sent, true},
                      SimCase{"LineNoise", {"--fault", "noise=5000"}, XModemResult::Sent, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(XmodemSim, ReportTextWithoutOkIsLoggedTwiceThenTheOk) {
  Start({"--fault", "report-ok-late"});
  OpenPort();
  for (const char* cmd : {"mkfifo /xm\r", "boot -w -f /dev/hd/hdd < /xm &\r"})
    ASSERT_EQ(EnvoiCommande(loader->link, cmd, 1.0, kModeAnswer), ShellResult::Answered);
  EnvoiCommande(loader->link, "xmodem -r -k /xm\r", 1.0, kModeStart);
  WriteFile(dir / "image.bin", "small");
  ASSERT_EQ(SendXModem1k(loader->link, dir / "image.bin"), XModemResult::Sent);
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
