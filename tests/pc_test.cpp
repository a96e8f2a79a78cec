// The technician's PC: it stays awake through a run, nobody else reads the port, and a
// folder other users may write does not turn the loader's writes onto other files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>

#include "records/log.h"
#include "platform/awake.h"
#include "support/private_bus.h"
#include "support/update_fixture.h"

namespace velmar::test {
namespace {

// Checks the sleep guard against a mock logind on a private bus, first alone and then through
// whole loader runs, and puts a foreign process on the simulated port to see what a run says about
// it. ObservedGuard wraps the real guard, so the inhibitor list can be sampled on both sides of
// the release, while the run is still going. Whatever a run has to meet, be it a mock service, a
// wrapped guard or a port holder, is in place before Main, and report, status and log are read
// after it. The string here is the one inhibitor entry that both lock tests expect.
constexpr char kLock[] = "shutdown:sleep:idle:handle-lid-switch|Velmar-loader|Firmware update running|block";

TEST(SleepGuard, HoldsLogindsLockUntilReleased) {
  PrivateBus bus;
  ASSERT_TRUE(bus.up());
  ASSERT_TRUE(bus.StartMock({"--template", "logind"}, "org.freedesktop.login1"));
  auto guard = MakeSleepGuard();
  std::string why;
  ASSERT_TRUE(guard->Hold("Firmware update running", &why)) << why;
  EXPECT_TRUE(guard->Hold("Firmware update running", &why));  // still the one lock
  // The whole list is compared, so a second entry left by the repeated Hold would fail here just
  // as a missing one would.
  EXPECT_EQ(bus.InhibitorsOnceSettled(1), std::vector<std::string>{kLock});
  guard->Release();
  EXPECT_TRUE(bus.InhibitorsOnceSettled(0).empty());
  guard->Release();  // nothing left to release
  EXPECT_TRUE(bus.Inhibitors().empty());
}

struct NoLockCase {
  const char* name;
  // GoogleTest finds this friend by argument lookup and prints the case's name instead of the
  // struct's raw bytes.
  friend void PrintTo(const NoLockCase& c, std::ostream* os) { *os << c.name; }
  bool bus;  // a bus without logind, else no bus at all
  const char* said;
};

class SleepGuardWithoutLogind : public ::testing::TestWithParam<NoLockCase> {};

TEST_P(SleepGuardWithoutLogind, RefusesAndSaysWhy) {
  const NoLockCase& c = GetParam();
  PrivateBus bus;
  ASSERT_TRUE(bus.up());
  // The final 1 replaces a value already set. The address is changed before the guard is made, so
  // the guard meets the dead socket whether it connects on creation or in Hold.
  if (!c.bus) setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/velmar-bus", 1);
  auto guard = MakeSleepGuard();
  std::string why;
  EXPECT_FALSE(guard->Hold("Firmware update running", &why));
  EXPECT_NE(why.find(c.said), std::string::npos) << why;
  // Releasing after a refused Hold has to be harmless, because a caller may release without
  // knowing whether it got the lock.
  guard->Release();
}

INSTANTIATE_TEST_SUITE_P(Pc, SleepGuardWithoutLogind,
                         ::testing::Values(NoLockCase{"NoSystemBus", false, "no system bus"},
                                           NoLockCase{"BusWithoutLogind", true, "logind refused"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The real guard, and what logind listed at the moment the run let it go.
class ObservedGuard : public SleepGuard {
 public:
  // Keeps a reference to the bus, which therefore has to outlive this guard.
  explicit ObservedGuard(PrivateBus& bus) : bus_(bus), inner_(MakeSleepGuard()) {}
  bool Hold(const std::string& reason, std::string* why) override {
    // Counts attempts, refused ones included; only a granted Hold sets held_ and so arms the
    // measuring branch of Release.
    ++holds;
    bool ok = inner_->Hold(reason, why);
    held_ = ok;
    return ok;
  }
  void Release() override {
    // The exchange lets one caller through per granted Hold, even if two threads release at once.
    // Inside, the order matters: the list is read while the lock is still held, then the lock
    // goes, then the list is read again. Hold, Release, Release thus gives ends == 1.
    if (held_.exchange(false)) {
      std::lock_guard<std::mutex> g(mu);
      atEnd = bus_.Inhibitors();
      inner_->Release();
      afterEnd = bus_.InhibitorsOnceSettled(0);
      ++ends;
    }
    // Reached on every call, also right after the measured release, so it relies on a repeated
    // Release doing nothing.
    inner_->Release();
  }
  std::string Mechanism() const override { return inner_->Mechanism(); }

  std::atomic<int> holds{0}, ends{0};
  std::mutex mu;
  std::vector<std::string> atEnd, afterEnd;

 private:
  PrivateBus& bus_;
  std::unique_ptr<SleepGuard> inner_;
  std::atomic<bool> held_{false};
};

struct AwakeCase {
  const char* name;
  friend void PrintTo(const AwakeCase& c, std::ostream* os) { *os << c.name; }
  Steps steps;
  std::vector<std::string> simArgs;
  // Queued before the run starts.
  std::vector<int> answers;  // the generic popups' buttons
  int button;
  const char* result;
};

class AwakeThroughTheRun : public Update, public ::testing::WithParamInterface<AwakeCase> {};

TEST_P(AwakeThroughTheRun, LockFromStartToEveryEnding) {
  const AwakeCase& c = GetParam();
  PrivateBus bus;
  ASSERT_TRUE(bus.up());
  ASSERT_TRUE(bus.StartMock({"--template", "logind"}, "org.freedesktop.login1"));
  ObservedGuard guard(bus);
  for (int a : c.answers) panels.genericAnswers.push_back(a);
  Prepare(c.steps, c.simArgs);
  loader->sleepGuard = &guard;
  // The fixture's loader outlives this test's guard.
  struct Detach {
    Loader& l;
    // Declared after the guard, so it is destroyed first and the loader drops its pointer while
    // the guard still exists.
    ~Detach() { l.sleepGuard = nullptr; }
  } detach{*loader};
  Main(c.button);
  EXPECT_EQ(Report()["result"], c.result);
  EXPECT_EQ(guard.holds, 1);
  // Further Release calls are not counted, so this proves that the lock was really given up once,
  // not that Release was called once.
  EXPECT_EQ(guard.ends, 1);
  std::lock_guard<std::mutex> g(guard.mu);
  EXPECT_EQ(guard.atEnd, std::vector<std::string>{kLock});
  EXPECT_TRUE(guard.afterEnd.empty());
  EXPECT_NE(Log().find("velmar-loader: the PC is kept awake until this run ends (logind)"), std::string::npos);
}

Steps Application() { return Steps{0, 1, 0, 0}; }
Steps BootloaderOnly() {
  Steps s;
  s.boot = true;
  return s;
}

// The four cases end differently: two complete from different buttons, one fails through the
// simulator's no-c fault, and one is cancelled by the queued popup answer 2. The lock has to
// behave the same in all of them.
INSTANTIATE_TEST_SUITE_P(
    Pc, AwakeThroughTheRun,
    ::testing::Values(AwakeCase{"Completed", Application(), {}, {}, MAIN_UPGRADE, "completed"},
                      AwakeCase{"FailureExit", Steps{0, 1, 1, 0}, {"--fault", "no-c"}, {}, MAIN_UPGRADE, "failed"},
                      AwakeCase{"Cancelled", BootloaderOnly(), {}, {2}, MAIN_UPGRADE, "cancelled"},
                      AwakeCase{"CleanUp", Application(), {}, {}, MAIN_CLEANUP, "completed"}),
    [](const auto& info) { return std::string(info.param.name); });

// A program that opened the instrument's port before the loader, as a forgotten terminal.
class PortHolderProcess {
 public:
  explicit PortHolderProcess(const std::string& node) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The port is opened as the child's standard input before the exec, so sleep holds it without
    // ever reading it. O_NOCTTY keeps the terminal from becoming the child's controlling one.
    posix_spawn_file_actions_addopen(&fa, 0, node.c_str(), O_RDONLY | O_NOCTTY, 0);
    char sleep[] = "/bin/sleep", secs[] = "300";
    char* argv[] = {sleep, secs, nullptr};
    // posix_spawn returns an error number and may leave the pid unspecified, so failure is
    // recorded as -1 for the destructor and the test's check.
    if (posix_spawn(&pid_, sleep, &fa, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~PortHolderProcess() {
    // Passing 0 or -1 to kill would signal a whole group of processes instead of one child.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Reaps the child, so no zombie stays behind and its hold on the port has ended when the
    // destructor returns.
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Until the holder's exec has opened the port.
std::vector<PortHolder> HoldersOnceSeen(const std::string& node, size_t expected) {
  // Looks up to 200 times, 10 ms apart, so about 2 s at most. On a timeout the last list is
  // returned as it is, which is why callers check the size themselves.
  std::vector<PortHolder> now;
  for (int i = 0; i < 200 && (now = OtherPortHolders(node)).size() != expected; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return now;
}

class HeldPort : public Update {};

TEST_F(HeldPort, TheInstrumentsOwnEndIsNoHolderAForgottenTerminalIs) {
  Start();
  EXPECT_TRUE(OtherPortHolders(sim.node()).empty());  // velmar-sim holds both sides
  PortHolderProcess holder(sim.node());
  ASSERT_GT(holder.pid(), 0);
  std::vector<PortHolder> seen = HoldersOnceSeen(sim.node(), 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].program, "sleep");
  EXPECT_EQ(seen[0].pid, holder.pid());
}

TEST_F(HeldPort, NamedAndNothingSent) {
  Prepare(Steps{0, 1, 0, 0}, {});
  PortHolderProcess holder(sim.node());
  ASSERT_EQ(HoldersOnceSeen(sim.node(), 1).size(), 1u);
  Main(MAIN_UPGRADE);
  // With PID 4711 the text ends in "kill 4711)"; status box and log both have to carry it whole.
  std::string named = "held by sleep (PID " + std::to_string(holder.pid()) + "); close that program (or end it: kill " +
                      std::to_string(holder.pid()) + ")";
  EXPECT_NE(Status().find(named), std::string::npos) << Status();
  EXPECT_NE(Log().find(named), std::string::npos) << Log();
  EXPECT_TRUE(Popped(Msg::AucunCOM));
  EXPECT_EQ(SimFile("rx.bin"), "");  // not even the probe's carriage return
  EXPECT_EQ(SimFile("commands.log"), "");
  EXPECT_NE(Report()["result"], "completed");
}

// ModemManager's processes are root's and invisible: its name on the system bus tells it runs.
TEST_F(HeldPort, ModemManagerIsSaidWhenItRunsAndTheRunGoesOn) {
  PrivateBus bus;
  ASSERT_TRUE(bus.up());
  Prepare(Steps{0, 1, 0, 0}, {});
  // Asked before the mock owns the name, so the note found afterwards can be put down to
  // ModemManager alone.
  EXPECT_EQ(PortNote(sim.node()), "");
  ASSERT_TRUE(bus.StartMock({"org.freedesktop.ModemManager1", "/org/freedesktop/ModemManager1",
                             "org.freedesktop.ModemManager1"},
                            "org.freedesktop.ModemManager1"));
  // A pseudo-terminal has no udev entry, so no ID_MM_DEVICE_IGNORE mark.
  std::string note = PortNote(sim.node());
  EXPECT_NE(note.find("ModemManager runs and may probe " + sim.node()), std::string::npos) << note;
  EXPECT_NE(note.find("install-linux.sh"), std::string::npos) << note;
  Main(MAIN_UPGRADE);
  EXPECT_NE(Log().find(note), std::string::npos) << Log();
  EXPECT_NE(Status().find(note), std::string::npos);
  // Unlike a real holder, a possible one only earns a note and does not stop the run.
  EXPECT_EQ(Report()["result"], "completed");
}

// Another user plants a symbolic link under the name of a file the loader writes, pointing at
// a file of the loader's user (root's, perhaps). The file pointed at is never written: the
// loader refuses, says it cannot write, or replaces the link itself, as fits each file.
enum class OnLink { Refused, Replaced };

struct PlantedLinkCase {
  const char* name;
  friend void PrintTo(const PlantedLinkCase& c, std::ostream* os) { *os << c.name; }
  const char* file;
  // Writes `path` as the loader writes that file; false, with what was said, when it did not.
  std::function<bool(const std::string& path, std::string* said)> write;
  OnLink expected;
};

class PlantedLink : public ::testing::TestWithParam<PlantedLinkCase> {};

TEST_P(PlantedLink, TheFilePointedAtIsNotWritten) {
  const PlantedLinkCase& c = GetParam();
  TempDir folder, elsewhere;
  const std::string victim = elsewhere / "victim", path = folder / c.file;
  WriteFile(victim, "someone else's file\n");
  std::filesystem::create_symlink(victim, path);
  std::string said;
  const bool written = c.write(path, &said);
  EXPECT_EQ(ReadFile(victim), "someone else's file\n");
  if (c.expected == OnLink::Refused) {
    EXPECT_FALSE(written);
    // Named, with the system's reason: not followed.
    EXPECT_NE(said.find(path), std::string::npos) << said;
    EXPECT_NE(said.find("symbolic link"), std::string::npos) << said;
    EXPECT_TRUE(std::filesystem::is_symlink(path));
  } else {
    EXPECT_TRUE(written) << said;
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(ReadFile(path), "the loader's\n");
  }
  // Nothing left beside it: no temporary, nothing rotated.
  auto entries = std::filesystem::directory_iterator(folder.path());
  EXPECT_EQ(std::distance(begin(entries), end(entries)), 1);
}

bool LogOpened(const std::string& path, std::string* said, bool reopen) {
  Log log;
  log.onFailure = [said](const std::string& why) { *said += why; };
  if (reopen)
    log.Reopen(path, "run 2\n");
  else
    log.Open(path);
  log.Write("a line\n");
  return log.IsOpen();
}

bool Atomic(const std::string& path, std::string* said) {
  if (WriteFileAtomic(path, "the loader's\n")) return true;
  *said = path + ": " + LastFileError();
  return false;
}

INSTANTIATE_TEST_SUITE_P(
    Pc, PlantedLink,
    ::testing::Values(
        PlantedLinkCase{"Lock", "Velmar-loader.lock",
                        [](const std::string& path, std::string* said) {
                          FolderLock lock;
                          std::string holder;
                          std::filesystem::path p(path);
                          return lock.Acquire(p.parent_path().string(), &holder, said);
                        },
                        OnLink::Refused},
        PlantedLinkCase{"Log", "Velmar.log",
                        [](const std::string& path, std::string* said) { return LogOpened(path, said, false); },
                        OnLink::Refused},
        PlantedLinkCase{"LogReopened", "Velmar.log",
                        [](const std::string& path, std::string* said) { return LogOpened(path, said, true); },
                        OnLink::Refused},
        PlantedLinkCase{"Report", "Velmar-report.json", Atomic, OnLink::Replaced},
        PlantedLinkCase{"Ledger", "Velmar-history.jsonl",
                        [](const std::string& path, std::string* said) {
                          if (AppendLine(path, "{}")) return true;
                          *said = path + ": " + LastFileError();
                          return false;
                        },
                        OnLink::Refused},
        PlantedLinkCase{"LedgerOffset", "Velmar-history.jsonl.sent", Atomic, OnLink::Replaced},
        PlantedLinkCase{"Ini", "Velmar-loader.ini", Atomic, OnLink::Replaced}),
    [](const auto& info) { return std::string(info.param.name); });

// The file an atomic write makes beside its target is a new one: links planted under the
// names a write of this process would take, had they no part of chance, are not written
// through, and the write still lands where it should.
TEST(AtomicWrite, ATemporaryIsNeverAFileFoundThere) {
  TempDir folder, elsewhere;
  const std::string victim = elsewhere / "victim", path = folder / "Velmar-report.json";
  WriteFile(victim, "someone else's file\n");
  for (int n = 0; n < 1000; ++n)
    std::filesystem::create_symlink(victim, path + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(n));
  ASSERT_TRUE(WriteFileAtomic(path, "the loader's\n")) << LastFileError();
  EXPECT_EQ(ReadFile(path), "the loader's\n");
  EXPECT_EQ(ReadFile(victim), "someone else's file\n");
}

}  // namespace
}  // namespace velmar::test
