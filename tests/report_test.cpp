// The run report's own rules: its digest, which reason a failure gets, what a script reads.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "records/report.h"
#include "run/state.h"
#include "records/sha256.h"
#include "support/fixtures.h"
#include "support/report_checks.h"

namespace velmar::test {
namespace {

// Each input is hashed twice, in one Update call and in many, and both must give the same digest.
// The empty input covers a zero-length Update in the first pass and HexFinal with no Update at all
// in the second.
TEST(Sha256, StandardVectors) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    Sha256 whole;
    whole.Update(c.input.data(), c.input.size());
    EXPECT_EQ(whole.HexFinal(), c.digest) << c.input.size() << " bytes";
    // Fed in uneven pieces, as a file is read.
    Sha256 pieces;
    // The step of 37 does not divide SHA-256's 64-byte block, so pieces straddle block boundaries:
    // 56 bytes go in as 37 + 19, and the million ends with a single byte.
    for (size_t at = 0; at < c.input.size(); at += 37)
      pieces.Update(c.input.data() + at, std::min<size_t>(37, c.input.size() - at));
    EXPECT_EQ(pieces.HexFinal(), c.digest) << c.input.size() << " bytes in pieces";
  }
}

class Report : public ::testing::Test {
 protected:
  // With exceptions off, a parse error yields a discarded value, so bad JSON fails the check with
  // its raw text shown.
  Json Parsed() {
    Json j = Json::parse(report.Json(), nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << report.Json();
    return j;
  }
  LoaderState state;
  RunReport report;
};

// The root cause first: a lost line explains everything after it; a problem said where
// it was seen beats the last exchange, and keeps the exchange that showed it.
TEST_F(Report, FailureTakesTheBestReasonAndItsExchange) {
  struct Case {
    const char* name;
    bool lineLost;
    const char* problem;  // "" none
    const char* reason;
    const char* command;
  };
  const Case cases[] = {
      {"LineLost", true, "the erase did not answer \"ok\"", "line to the instrument was lost", "mkfifo /xm"},
      {"Problem", false, "the erase did not answer \"ok\"", "the erase did not answer \"ok\"", "boot -e /dev/hd/hdd"},
      {"LastExchange", false, "", "no prompt or an unexpected answer after \"mkfifo /xm\"", "mkfifo /xm"},
  };
  // All cases share one report, so Begin has to clear the run before: a problem kept from the
  // second case would displace the third's expected reason.
  for (const Case& c : cases) {
    report.Begin("update", StepsOf(state.cfg), state.cfg.idCodesApplied);
    report.Step("data");
    report.Exchange("boot -e /dev/hd/hdd\r", "boot: erase failed\r\nzantor#2");
    // The place between the two exchanges matters: a problem belongs to the exchange just before
    // it, here the erase, although mkfifo is the last command sent.
    if (*c.problem) report.Problem(c.problem);
    report.Exchange("mkfifo /xm\r", "");
    report.Fail(c.lineLost);
    report.End(RunResult::Failed, "OpStop");
    Json j = Parsed();
    ExpectWellFormedReport(j);
    EXPECT_EQ(j["failure"]["step"], "data") << c.name;
    // A missing reason reads as an empty string and fails the search instead of throwing.
    EXPECT_NE(j["failure"].value("reason", "").find(c.reason), std::string::npos) << c.name << j["failure"];
    EXPECT_EQ(j["failure"]["command"], c.command) << c.name;
    EXPECT_EQ(j["phases"][0]["result"], "failed");
  }
}

TEST_F(Report, ProblemOfAStepThatEndedWellDoesNotExplainALaterOne) {
  report.Begin("update", StepsOf(state.cfg), state.cfg.idCodesApplied);
  report.Step("m16c");
  report.Problem("the instrument did not come back after the first restart");
  // Entering the next step is what closes m16c as done; its problem then no longer counts, and
  // Fail falls back on the last exchange.
  report.Step("data");
  report.Exchange("stty -ixon\r", "");
  report.Fail(false);
  report.End(RunResult::Failed, "OpStop");
  Json j = Parsed();
  EXPECT_EQ(j["failure"]["reason"], "no prompt or an unexpected answer after \"stty -ixon\"");
  EXPECT_EQ(j["phases"][0]["result"], "done");
}

// The instrument may send any byte; the report stays valid UTF-8 JSON and keeps the text.
TEST_F(Report, AnswersWithAnyBytesStayReadable) {
  report.Begin("update", StepsOf(state.cfg), state.cfg.idCodesApplied);
  report.Step("m16c");
  // The length 13 takes in the lone \xE9; the NUL is added as a string of its own because
  // appending a literal would stop at it.
  std::string answer = std::string("\x01\x07Mk7294 caf\xE9", 13) + std::string(1, '\0') + "\x81\xFF";
  report.Exchange("cat /var/.idm16c\r", answer);
  report.Fail(false);
  report.End(RunResult::Failed, "OpStop");
  Json j = Parsed();
  std::string kept = j["failure"]["answer"];
  // The single byte E9 comes back as C3 A9, the UTF-8 form of the same letter.
  EXPECT_NE(kept.find("Mk7294 caf\xC3\xA9"), std::string::npos) << kept;
  EXPECT_EQ(kept.substr(0, 2), "\x01\x07");
}

TEST_F(Report, ExitStatusFollowsTheLastRun) {
  EXPECT_EQ(report.ExitStatus(), 0);  // nothing run
  struct Case {
    RunResult result;
    int status;
  };
  for (Case c : {Case{RunResult::Completed, 0}, Case{RunResult::Failed, 1}, Case{RunResult::NoInstrument, 1},
                 Case{RunResult::Cancelled, 2}}) {
    report.Begin("update", StepsOf(state.cfg), state.cfg.idCodesApplied);
    report.End(c.result, "x");
    EXPECT_EQ(report.ExitStatus(), c.status);
  }
  // The last case left status 2, so the 1 expected here shows that Begin alone already replaces
  // the earlier result.
  report.Begin("clean-up", StepsOf(state.cfg), state.cfg.idCodesApplied);  // begun, never ended
  EXPECT_EQ(report.ExitStatus(), 1);
}

}  // namespace
}  // namespace velmar::test
