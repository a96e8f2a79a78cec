// Every phase against every fault velmar-sim can inject: the run ends as it must, within a
// bounded time, never in "Done" when the fault breaks it, and leaves the instrument
// restartable (markers gone, or a clean-up afterwards brings it back), except an erased
// bootloader partition, after which nothing may restart the instrument. Each cell is a test;
// `bash scripts/fault-matrix.sh` runs them all in one process and prints the matrix.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cctype>
#include <filesystem>
#include <map>

#include "support/update_fixture.h"

namespace velmar::test {
namespace {

enum class Ending { Completed, Repaired, FailureExit, NoInstrument, Incomplete, None };

const char* Name(Ending e) {
  switch (e) {
    case Ending::Completed: return "done";
    case Ending::Repaired: return "repaired";
    case Ending::FailureExit: return "stopped";
    case Ending::NoInstrument: return "no-instr";
    case Ending::Incomplete: return "incompl";
    default: return "NONE";
  }
}

struct Phase {
  const char* name;
  friend void PrintTo(const Phase& p, std::ostream* os) { *os << p.name; }
  const char* trigger;  // the first shell command of the phase
  Steps steps;
  std::vector<int> answers;
  int button;
  bool chip, transfer, restarts;  // what the phase does, for the faults that need it
  const char* image;              // the chip's S-record file (chip phases)
  int isR8C;
  Ending broken;  // the ending a fault that breaks the phase must give
  Ending intact;  // the ending of a harmless fault
};

struct Fault {
  const char* name;
  friend void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }
  const char* injection;  // for --fault-on; "lose" is the chip's last page, counted per image
  bool harmless;
  bool (*applies)(const Phase&);
  // A line flooded with NULs may still carry every answer whole, or may not, and the flood
  // lasts to the end of the run: any ending is sound, so long as there is one, in bounded
  // time, said to the technician.
  bool eitherEnding = false;
};

bool Always(const Phase&) { return true; }
bool OnChip(const Phase& p) { return p.chip; }
bool OnTransfer(const Phase& p) { return p.transfer; }
bool OnRestart(const Phase& p) { return p.restarts; }

const Fault kFaults[] = {
    {"pulled", "pull", false, Always},
    {"silent", "silent", false, Always},
    {"garbage", "garbage", false, Always},
    {"NULs", "nuls", true, Always},
    {"NUL flood", "nul-flood", false, Always, true},
    {"11 NAKs", "nak-block=1:11", false, OnTransfer},
    {"CAN", "can-at-block=1", false, OnTransfer},
    {"lost", "lose", false, OnChip},
    {"erase-err", "chip-erase-error", false, OnChip},
    {"prog-err", "chip-program-error", false, OnChip},
    {"no-restart", "no-boot-prompt", false, OnRestart},
};

// One run in a fixture of its own; a second one can start from the first one's instrument.
class Cell : public UpdateRun {
 public:
  void InheritInstrument(const std::string& stateDir) {
    std::filesystem::create_directories(dir / "sim");
    for (const char* f : {"instrument.txt", "m16c.bin", "r8c.bin", "hdb.img", "hdc.img", "hdd.img"})
      std::filesystem::copy_file(stateDir + "/" + f, dir / (std::string("sim/") + f),
                                 std::filesystem::copy_options::overwrite_existing);
  }
  void Prepared(const Phase& p, const std::vector<std::string>& simArgs) {
    panels.genericAnswers.assign(p.answers.begin(), p.answers.end());
    Prepare(p.steps, simArgs);
  }
  int LastPage(const Phase& p) { return NonBlankPages(p.image, p.isR8C ? ChipKind::R8C : ChipKind::M16C); }
  Ending Outcome() {
    if (Popped(Msg::OpFin)) return Ending::Completed;
    if (Popped(Msg::RepairFin)) return Ending::Repaired;
    if (Popped(Msg::OpStop)) return Ending::FailureExit;
    if (Popped(Msg::AucunCOM)) return Ending::NoInstrument;
    if (Popped(Msg::BootIncomplet)) return Ending::Incomplete;
    return Ending::None;
  }
  bool MarkersGone() {
    std::string st = SimState();
    return st.find("marker.prod 0") != std::string::npos && st.find("marker.no_mdbfsd 0") != std::string::npos;
  }
  std::string StateDir() { return dir / "sim"; }
};

// What the cells that ran in this process gave, printed as one table at the end.
struct Result {
  Ending ending;
  bool cleanUpNeeded;
  double seconds;
};
std::map<std::string, std::map<std::string, Result>>& Results() {
  static std::map<std::string, std::map<std::string, Result>> r;
  return r;
}

class MatrixPrinter : public ::testing::Environment {
 public:
  void TearDown() override;
};
const bool kPrinterAdded = (::testing::AddGlobalTestEnvironment(new MatrixPrinter), true);

class FaultMatrix : public ::testing::TestWithParam<std::tuple<Phase, Fault>> {};

TEST_P(FaultMatrix, EndsAsItMustAndLeavesTheInstrumentRestartable) {
  const auto& [phase, f] = GetParam();
  if (!f.applies(phase)) GTEST_SKIP() << "does not apply to this phase";
  Ending ending;
  bool restartable, cleanUpNeeded = false;
  double seconds;
  {
    Cell run;
    run.Prepared(phase, {});
    std::string injection = f.injection;
    if (injection == "lose") injection = "chip-lose-page=" + std::to_string(run.LastPage(phase));
    if (*phase.trigger == '\0')  // discovery: the fault is there before the loader looks
      ASSERT_TRUE(run.sim.Control(injection == "pull" ? "pull" : "fault " + injection));
    else
      ASSERT_TRUE(run.sim.Control("fault-on " + std::string(phase.trigger) + "|" + injection));
    auto start = std::chrono::steady_clock::now();
    run.Main(phase.button);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ending = run.Outcome();
    restartable = run.MarkersGone();
    if (ending == Ending::Incomplete) {
      // The bootloader partition was erased and not written: no restart, sent or asked.
      std::string cmds = run.SimFile("commands.log");
      size_t erase = cmds.find(phase.trigger);
      ASSERT_NE(erase, std::string::npos) << cmds;
      EXPECT_EQ(cmds.find("shutdown -r", erase), std::string::npos) << cmds;
      EXPECT_FALSE(run.Popped(Msg::Instruc));
      EXPECT_FALSE(run.Popped(Msg::Instruc4));
      restartable = true;  // not the point here: it must stay as it is, powered
    } else if (!restartable) {
      // A pulled cable or a dead instrument keeps its markers: the technician's
      // clean-up afterwards must bring it back.
      cleanUpNeeded = true;
      Cell cleanUp;
      cleanUp.InheritInstrument(run.StateDir());
      cleanUp.Prepared(phase, {});
      cleanUp.panels.genericAnswers.clear();
      cleanUp.Main(MAIN_CLEANUP);
      EXPECT_TRUE(cleanUp.Popped(Msg::RepairFin));
      restartable = cleanUp.MarkersGone();
    }
  }
  Results()[phase.name][f.name] = {ending, cleanUpNeeded, seconds};
  if (f.eitherEnding) {
    EXPECT_NE(ending, Ending::None);
  } else {
    EXPECT_STREQ(Name(ending), Name(f.harmless ? phase.intact : phase.broken));
  }
  if (!f.harmless && !f.eitherEnding) {
    EXPECT_NE(ending, Ending::Completed);
  }
  EXPECT_TRUE(restartable);
  // The longest path is a silent instrument during a partition erase: the erase's own
  // 500 s timeout and the exit's reads, at the tests' time scale.
  EXPECT_LT(seconds, 80.0);
}

const Phase kPhases[] = {
        Phase{"discovery", "", {1, 1, 1, 0}, {}, MAIN_UPGRADE, false, false, false, "", 0, Ending::NoInstrument,
              Ending::Completed},
        Phase{"preparation", "touch /etc/.no_mdbfsd", {1, 1, 1, 0}, {}, MAIN_UPGRADE, false, false, false, "", 0,
              Ending::NoInstrument, Ending::Completed},
        Phase{"M16C", "m16c/m16flsh /dev/ttys1 M16C", {1, 1, 1, 0}, {}, MAIN_UPGRADE, true, false, true,
              "zantor_mxt_stdln_VAA.mot", 0, Ending::FailureExit, Ending::Completed},
        Phase{"data", "boot -e /dev/hd/hdd", {1, 1, 1, 0}, {}, MAIN_UPGRADE, false, true, false, "", 0,
              Ending::FailureExit, Ending::Completed},
        Phase{"application", "boot -e /dev/hd/hdc", {1, 1, 1, 0}, {}, MAIN_UPGRADE, false, true, false, "", 0,
              Ending::FailureExit, Ending::Completed},
        Phase{"R8C", "m16c/m16flsh /dev/ttys2 R8C", {0, 1, 1, 1}, {}, MAIN_UPGRADE, true, false, true,
              "R8C-K7294.mot", 1, Ending::FailureExit, Ending::Completed},
        Phase{"completion", "rm /etc/.no_mdbfsd", {0, 1, 1, 0}, {}, MAIN_UPGRADE, false, false, true, "", 0,
              Ending::FailureExit, Ending::Completed},
        Phase{"clean-up", "rm /etc/.no_mdbfsd", {}, {}, MAIN_CLEANUP, false, false, false, "", 0,
              Ending::NoInstrument, Ending::Repaired},
        // Both confirmations, then Stop when the incomplete bootloader's popup offers more tries.
        Phase{"bootloader", "boot -e /dev/hd/hdb", {0, 0, 0, 0, true}, {1, 1, 2}, MAIN_UPGRADE, false, true, false,
              "", 0, Ending::Incomplete, Ending::Completed}};

std::string Identifier(std::string s) {
  s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }),
          s.end());
  return s;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::Combine(::testing::ValuesIn(kPhases), ::testing::ValuesIn(kFaults)),
                         [](const auto& info) {
                           return Identifier(std::get<0>(info.param).name) + "_" +
                                  Identifier(std::get<1>(info.param).name);
                         });

void MatrixPrinter::TearDown() {
  if (Results().empty()) return;
  std::string out = "phase        ";
  for (const Fault& f : kFaults) {
    char h[32];
    std::snprintf(h, sizeof h, "| %-15s", f.name);
    out += h;
  }
  out += "\n";
  for (const Phase& p : kPhases) {
    auto row = Results().find(p.name);
    if (row == Results().end()) continue;
    char name[16];
    std::snprintf(name, sizeof name, "%-13s", p.name);
    out += name;
    for (const Fault& f : kFaults) {
      char cell[32];
      auto r = row->second.find(f.name);
      if (!f.applies(p))
        std::snprintf(cell, sizeof cell, "| %-15s", "n/a");
      else if (r == row->second.end())
        std::snprintf(cell, sizeof cell, "| %-15s", "-");
      else
        std::snprintf(cell, sizeof cell, "| %-8s%s%5.1fs ", Name(r->second.ending), r->second.cleanUpNeeded ? "+" : " ",
                      r->second.seconds);
      out += cell;
    }
    out += "\n";
  }
  out += "(+: the markers stayed; a clean-up afterwards removed them)\n";
  std::printf("%s", out.c_str());
}

}  // namespace
}  // namespace velmar::test
