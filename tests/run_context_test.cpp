// The sequence's phases on a run context alone: no loader, no panels, a scripted line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/instrument.h"
#include "support/loader_fixture.h"
#include "support/context_bench.h"
#include "upgrade/upgrade.h"

namespace velmar::test {
namespace {

using namespace instrument;

struct LeftErasedCase {
  const char* name;
  friend void PrintTo(const LeftErasedCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> erased;   // what the records say this instrument was left with
  std::vector<std::string> release;  // the images in the version folder
  RunSteps ini;
  RunSteps expected;  // the steps the run takes
  bool recovery;
  std::vector<std::string> notWritable;
};

const RunSteps kUpdate{0, 1, 1, 0, 0};  // a fresh install's selection

const LeftErasedCase kLeftErased[] = {
    {"StorageLeftErasedIsWrittenAgain", {kStoragePartition.device}, {StorageRelease("VAI")}, kUpdate,
     {1, 1, 1, 0, 0}, false, {}},
    {"R8CLeftErasedIsProgrammedAgain", {"R8C"}, {kR8CRelease}, kUpdate, {0, 1, 1, 1, 0}, false, {}},
    {"NoImageForItIsOnlySaid", {kStoragePartition.device}, {}, kUpdate, kUpdate, false, {kStoragePartition.device}},
    {"BootloaderMakesTheRunARecovery", {kBootloaderPartition.device, kStoragePartition.device}, {}, kUpdate,
     {0, 0, 0, 0, 1}, true, {}},
    {"ABootloaderRunWritesNothingElse", {kStoragePartition.device}, {StorageRelease("VAA")}, {0, 0, 0, 0, 1},
     {0, 0, 0, 0, 1}, false, {}},
};

class RunStepsFromRecords : public ContextBench, public ::testing::WithParamInterface<LeftErasedCase> {};

// What a record gives the run is the run's: the ini's selection, which the next start and
// the next run read, stays as the technician set it.
TEST_P(RunStepsFromRecords, ChangesTheRunsStepsNeverTheInis) {
  const LeftErasedCase& c = GetParam();
  for (const std::string& image : c.release) WriteFile(dir / image, "image");
  state.cfg.ProgData = c.ini.ProgData, state.cfg.ProgAppli = c.ini.ProgAppli, state.cfg.ProgM16C = c.ini.ProgM16C;
  state.cfg.ProgR8C = c.ini.ProgR8C, state.cfg.ProgBoot = c.ini.ProgBoot;
  RunContext& r = NewRun();
  TakeLeftErased(r, c.erased);
  EXPECT_EQ(r.steps(), c.expected);
  EXPECT_EQ(StepsOf(state.cfg), c.ini);
  EXPECT_EQ(r.session().recovery, c.recovery);
  EXPECT_EQ(r.session().notWritable, c.notWritable);
}

INSTANTIATE_TEST_SUITE_P(Records, RunStepsFromRecords, ::testing::ValuesIn(kLeftErased),
                         [](const auto& info) { return std::string(info.param.name); });

using RunErase = ContextBench;

TEST_F(RunErase, AnEraseThatCannotBeRecordedIsNotSent) {
  RunContext& r = NewRun();
  host.recordFails = true;
  bool sent = false;
  EXPECT_FALSE(EraseOnRecord(r, kStoragePartition.device, [&] { sent = true; }));
  EXPECT_FALSE(sent);
  host.recordFails = false;
  EXPECT_TRUE(EraseOnRecord(r, kStoragePartition.device, [&] { sent = true; }));
  EXPECT_TRUE(sent);
  const std::vector<std::pair<std::string, std::string>> expected{{"erase", kStoragePartition.device},
                                                                  {"erase", kStoragePartition.device}};
  EXPECT_EQ(host.records, expected);
}

// The loader makes a context per run: what a record gave one run is gone at the next.
// The sequence returns how the run ended: its result, the failing step and why, as the report
// keeps them. Bootloader mode, the shortest sequence, on a line that never answers.
struct OutcomeCase {
  const char* name;
  friend void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }
  bool bootloaderImage;  // in the version folder
  int answer;            // to the bootloader warning: 1 yes, 2 no
  RunResult result;
  const char* outcome;
  const char* step;  // "" when no step failed
  const char* reason;
};

const OutcomeCase kOutcomes[] = {
    {"TheTechnicianSaysNo", true, 2, RunResult::Cancelled, "AvertUtilBoot", "", ""},
    {"NoImageToWrite", false, 1, RunResult::Failed, "ImageRefusee", "firmware check", kBootloaderRelease},
    {"ProductionModeNeverComesOn", true, 1, RunResult::Failed, "OpStop", "production mode", "window closed"},
};

class RunOutcomes : public ContextBench, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(RunOutcomes, AreWhatTheReportSays) {
  const OutcomeCase& c = GetParam();
  if (c.bootloaderImage) WriteFile(dir / kBootloaderRelease, RandomBytes(4096, 1));
  state.cfg.ProgBoot = 1;
  RunContext& r = NewRun();
  r.session().report.Begin("update", r.steps(), false);
  screen.choices = {c.answer, c.answer};
  screen.restarts = 0;  // the window closes at the first restart it is asked for
  const RunOutcome o = EnvoiRS(r);
  EXPECT_EQ(o.result, c.result);
  EXPECT_EQ(o.outcome, c.outcome);
  EXPECT_EQ(o.step, c.step);
  EXPECT_NE(o.reason.find(c.reason), std::string::npos) << o.reason;
  ASSERT_EQ(host.endings.size(), 1u);
  EXPECT_EQ(host.endings[0].first, c.result);
  // The screen heard each phase the report begun, the failing one last.
  if (*c.step) {
    ASSERT_FALSE(screen.phases.empty());
    EXPECT_EQ(screen.phases.back(), c.step);
  }
  // Nothing was erased: the line never carried an erase.
  EXPECT_EQ(line->written.find("boot -e"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Bootloader, RunOutcomes, ::testing::ValuesIn(kOutcomes),
                         [](const auto& info) { return std::string(info.param.name); });

using RunPerLoader = LoaderFixture;

TEST_F(RunPerLoader, EachRunStartsWithTheInisSteps) {
  loader->st.cfg.ProgData = 0, loader->st.cfg.ProgAppli = 1, loader->st.cfg.ProgM16C = 1;
  RunContext& first = loader->NewRun();
  first.steps().ProgData = 1;  // as a record of an erased storage partition gives it
  EXPECT_EQ(loader->st.cfg.ProgData, 0);
  RunContext& second = loader->NewRun();
  EXPECT_EQ(second.steps(), (RunSteps{0, 1, 1, 0, 0}));
  EXPECT_EQ(&loader->Run(), &second);
}

// A run's clock counts by its own estimate: none before its phases give one (the bootloader
// run's fixed three minutes), never the last run's.
TEST_F(RunPerLoader, EachRunStartsWithoutTheLastRunsEstimate) {
  for (const int boot : {0, 1}) {
    loader->st.cfg.ProgBoot = boot;
    loader->st.shared.nbMin = 27, loader->st.shared.nbMin2 = 42, loader->st.shared.rep_m16C = 99;
    loader->NewRun();
    EXPECT_EQ(loader->st.shared.nbMin, boot ? 3 : 0);
    EXPECT_EQ(loader->st.shared.nbMin2, 0);
    EXPECT_EQ(loader->st.shared.rep_m16C, 0);
  }
}

}  // namespace
}  // namespace velmar::test
