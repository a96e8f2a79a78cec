// The shell exchange on the protocol code's own context: a command to the virtual
// instrument's shell over a real pseudo-terminal, what comes back, what is logged and shown.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "link/link.h"
#include "support/scripted_link.h"
#include "support/sim_fixture.h"

namespace velmar::test {
namespace {

class Shell : public ::testing::Test {
 protected:
  explicit Shell(double slack = TimeoutSlack()) : clock(slack), com(clock) {}
  ~Shell() override { sim.Stop(); }
  void Start(const std::vector<std::string>& simArgs = {}) {
    ExportTiming();
    std::string error;
    ASSERT_TRUE(sim.Start(BuildDir() + "/velmar-sim", dir / "sim", simArgs, &error)) << error;
  }
  // Opens the instrument's line as discovery would, without the preparation.
  void OpenPort() {
    port = com.NumberFor(sim.node());
    ASSERT_EQ(com.OpenComConfig(port), 0) << com.LastOpenError();
    clock.Wait(0.0);  // what the instrument prints at start goes first
    com.FlushInQ(port);
  }
  TempDir dir;
  RecordingClock clock;
  ComPorts com;
  VirtualInstrument sim;
  std::atomic<int> port{0};
  TextLog log;
  SeenByTechnician seen;
  LinkContext link{com, clock, log, seen, port};
};

// The status box gets the echoes; the answers, "done" or not, go to the log only.
TEST_F(Shell, AnswerModeReturnsAndLogsTheAnswerAndShowsOnlyTheEcho) {
  Start();
  OpenPort();
  EXPECT_EQ(ShellAnswer(link, "btb -f /usr/share/btb/.fsetup snum.val\r", 3.0), "snum.val=12345\r\nzantor#5$");
  EXPECT_EQ(EnvoiCommande(link, "stty -ixon\r", 1.0, kModeAnswer), ShellResult::Answered);
  EXPECT_EQ(EnvoiCommande(link, "prod\r", 3.0, kModeAnswer), ShellResult::Answered);
  EXPECT_EQ(seen.status, "btb -f /usr/share/btb/.fsetup snum.val\rstty -ixon\rprod\r");
  EXPECT_EQ(log.text, "snum.val=12345\r\nzantor#5$zantor#5$prod: done\r\nzantor#5$");
}

TEST_F(Shell, NulBytesNeverReachTheAnswer) {
  Start({"--nul-every", "3"});
  OpenPort();
  EXPECT_EQ(ShellAnswer(link, "btb cont.r_int_cont\r", 3.0), "cont.r_int_cont=12\r\nzantor#5$");
}

TEST_F(Shell, LongAnswerFailsAndTheRestStaysQueued) {
  Start();
  OpenPort();
  EXPECT_EQ(ShellAnswer(link, "od -hx /var/.idm16c\r", 3.0), std::nullopt);
  uint8_t rest[400] = {};
  int n = com.ComRdTerm(port, rest, sizeof rest, '$', 3.0).count;
  EXPECT_NE(std::string(reinterpret_cast<char*>(rest), n).find("zantor#5"), std::string::npos);
}

TEST_F(Shell, EmptyFirstReadIsReadOnceMore) {
  // The erase answers after 5 s; the answer read waits 4 s twice.
  Start({"--erase-time", "5"});
  OpenPort();
  const std::optional<std::string> answer = ShellAnswer(link, "boot -e /dev/hd/hdd\r", 4.0);
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find("ok"), std::string::npos);
}

TEST_F(Shell, NoPortSendsNothing) {
  Start();
  EXPECT_EQ(EnvoiCommande(link, "prod\r", 1.0, kModeAnswer), ShellResult::NoPrompt);
  EXPECT_EQ(seen.status, "");
  EXPECT_EQ(log.text, "");
}

// The drain ends at the first silence as long as a read window: at the tests' time scale
// 50 ms, which a loaded machine can put between two of the instrument's dots. Longer windows
// keep the test about the drain, not about the scheduler; the waits keep their length.
class PatientShell : public Shell {
 protected:
  PatientShell() : Shell(4 * TimeoutSlack()) {}
};

TEST_F(PatientShell, DrainModeLogsChunksDropsTheLastAndClosesWithALineFeed) {
  Start({"--please-wait"});
  OpenPort();
  EXPECT_EQ(LogAndSend(link, "m16lsh -r -f\r", 1.0, kModeDrain), ShellResult::Answered);
  const std::string& text = log.text;
  EXPECT_NE(text.find("m16lsh -r -f\r\nm16lsh: reading M16C identity......please wait some seconds."),
            std::string::npos);
  EXPECT_EQ(text.find("done"), std::string::npos);  // the chunk cut by the silence is dropped
  EXPECT_EQ(text.substr(text.size() - 2), ".\n");
  int pauses = 0;
  for (double w : clock.Waits()) pauses += w == 12.0;
  EXPECT_EQ(pauses, 1);
}

TEST_F(Shell, StartModeReturnsAfterTheEcho) {
  Start();
  OpenPort();
  EXPECT_EQ(EnvoiCommande(link, "xmodem -r -k /xm\r", 1.0, kModeStart), ShellResult::Answered);
  EXPECT_EQ(com.ComRdByte(port, 3.0), 'C');
}

}  // namespace
}  // namespace velmar::test
