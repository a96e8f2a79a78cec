// One run's context on a scripted line, without a loader: a host that keeps what the run
// asked of it, a screen that keeps what it was told and answers from a script.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "records/log.h"
#include "run/run.h"
#include "support/fixtures.h"
#include "support/scripted_link.h"
#include "support/scripted_serial.h"

namespace velmar::test {

// Runs a single run's context on the test's own thread and keeps what it does for later checks.
// The fixture ties a scripted serial line, a fake clock and a temporary folder to a RunContext,
// which reaches the outside through the host and screen doubles here. A test sets the settings and
// scripted answers, calls NewRun, drives the context it returns, then reads the recorded vectors.
// These belong to the fixture and not to the run, so a second NewRun in one test adds to them.
class RecordingHost : public RunHost {
 public:
  // The step is kept before the result is decided, so with recordFails set a refused step still
  // appears in records.
  bool RecordStep(const char* event, const std::string& target) override {
    records.emplace_back(event, target);
    return !recordFails;
  }
  bool LedgerStart() override { return true; }
  void LedgerInstrument() override { ++instrumentNamed; }
  std::vector<ErasedInstrument> ErasedInstruments() override { return erased; }
  bool WriteReport(std::string*) override { return true; }
  // Needs the session that NewRun sets: the outcome comes from that session's report, which has to
  // be ended first.
  RunOutcome EndRun(RunResult result, const char* outcomeKey) override {
    endings.emplace_back(result, outcomeKey);
    session->report.End(result, outcomeKey);
    return session->report.Outcome();
  }
  RunSession* session = nullptr;  // the bench's run
  void KeepAwake() override {}
  void CentralAtRunStart() override {}
  // Returns only when the work has finished, which is why the recorded vectors need no lock.
  void StartWorker(std::function<void()> work) override { work(); }  // the run's thread is the test's

  bool recordFails = false;
  std::vector<std::pair<std::string, std::string>> records;
  int instrumentNamed = 0;
  std::vector<ErasedInstrument> erased;
  std::vector<std::pair<RunResult, std::string>> endings;
};

class RecordingScreen : public RunScreen {
 public:
  void Begun() override {}
  void Startable(bool) override {}
  void Running() override {}
  void Status(const std::string& text) override { status += text; }
  void Light(Lamp lamp) override { lamps.push_back(lamp); }
  void Found(const std::string&) override {}
  void Message(const std::string&) override {}
  void ClearMessage() override {}
  void Busy(bool) override {}
  void Redraw() override {}
  void Undone() override { ++undone; }
  void Ended(RunResult, const std::string&) override {}
  void Phase(const std::string& name) override { phases.push_back(name); }
  void Progress(const RunProgress&) override {}
  void ClockStands(bool) override {}
  void ProgramEnds() override {}
  void EndProgram() override {}
  void CleanUpSent() override {}
  // True for the first `restarts` asked, then the window closes.
  bool Restart(RestartKind) override { return restarts-- > 0; }
  // With 2 here, Restart answers true, true, then false; the count keeps falling below zero, so
  // set it afresh before allowing more.
  int restarts = 1000;
  void Tell(const std::string& title, const std::string& text) override { told.emplace_back(title, text); }
  // Answers are taken from the front: choices {2, 3} give 2, then 3, then 1 for each later popup.
  // Tell writes to the same list, so told keeps the order across both kinds.
  int Choose(const std::string& title, const std::string& text, const PopupButtons&) override {
    told.emplace_back(title, text);
    if (choices.empty()) return 1;
    const int c = choices.front();
    choices.pop_front();
    return c;
  }

  std::string status;
  std::vector<std::string> phases;
  std::vector<Lamp> lamps;
  int undone = 0;
  std::vector<std::pair<std::string, std::string>> told;
  std::deque<int> choices;
};

class ContextBench : public ::testing::Test {
 protected:
  ContextBench() : line(std::make_shared<ScriptedLine>()), com(clock, ScriptedOpener(line)) {
    state.cfg.langue = 1;
    state.shared.portCom = com.NumberFor("scripted");
    com.OpenComConfig(state.shared.portCom);
    log.Open(dir / "Velmar.log");
  }
  // A fresh run with the ini's steps as `state.cfg` has them now.
  RunContext& NewRun() {
    auto session = std::make_shared<RunSession>();
    session->steps = StepsOf(state.cfg);
    // A plain pointer that owns nothing; it must follow each new session, or EndRun would end the
    // previous run's report.
    host.session = session.get();
    run = std::make_unique<RunContext>(host, session, link, log, screen, screen, clock, devices, state,
                                       RunPlace{dir.path(), "", dir / "Velmar.log", "", "", Rerun::Program, 0});
    // The reference lasts until the next NewRun, which destroys this context.
    return *run;
  }
  std::string LogText() { return ReadFile(dir / "Velmar.log"); }

  TempDir dir;
  FakeClock clock;
  // Declared before com, whose initializer uses it: members are built in declaration order.
  std::shared_ptr<ScriptedLine> line;
  ComPorts com;
  FixedDeviceLister devices{{}};
  LoaderState state;
  Log log;
  SeenByTechnician seen;
  LinkContext link{com, clock, log, seen, state.shared.portCom};
  RecordingHost host;
  RecordingScreen screen;
  // Declared last, so it is destroyed first, while the host, screen and link it was built with
  // still exist.
  std::unique_ptr<RunContext> run;
};

}  // namespace velmar::test
