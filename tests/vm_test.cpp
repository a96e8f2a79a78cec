// The loader through the real kernel's serial stack: a Debian guest under QEMU, whose
// usb-serial device (an FTDI FT232 as ftdi_sio sees it) is joined to velmar-sim on this
// host. What a pseudo-terminal cannot show: the FTDI driver and its latency timer, udev's
// names and properties, and a cable pulled from under an open tty (QEMU's device_del).
// One boot serves every test (a boot under software emulation takes a while): the tests
// run in order in one process (scripts/test.sh --vm).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/simulator.h"
#include "support/fixtures.h"
#include "support/technician.h"
#include "catalogue/catalogue.h"

namespace velmar::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Software emulation on a loaded two-core machine runs the guest many times slower than the
// host: the loader's and the simulator's timeouts get this slack, every wait below is
// bounded by generous limits of its own.
constexpr const char* kScale = "0.05";
constexpr const char* kSlack = "4";
constexpr int kRunLimit = 420;  // one whole run in the guest, seconds
constexpr const char* kSerial = "VLM20417";  // the adapter's USB serial number

std::string Env(const char* name, const std::string& otherwise = "") {
  const char* v = std::getenv(name);
  return v && *v ? v : otherwise;
}

int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A unix-socket client with a line buffer: the QEMU monitor and the guest's channel.
class SocketClient {
 public:
  ~SocketClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool Connect(const std::string& path, int seconds) {
    for (auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end; Sleep(100)) {
      fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un sa{};
      sa.sun_family = AF_UNIX;
      std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
      if (connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return true;
      close(fd_);
      fd_ = -1;
    }
    return false;
  }
  bool Send(const std::string& text) {
    return fd_ >= 0 && write(fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // Reads until the buffer holds `until`; returns what came before it (and it), or nullopt.
  std::optional<std::string> ReadUntil(const std::string& until, int seconds) {
    auto end = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      if (size_t at = buf_.find(until); at != std::string::npos) {
        std::string got = buf_.substr(0, at + until.size());
        buf_.erase(0, at + until.size());
        return got;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0 || fd_ < 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  std::string buf_;
};

// The guest: QEMU, its monitor, the channel to the guest's command loop, and the share.
class Guest {
 public:
  bool Boot(const std::string& image, const std::string& work, const std::string& share, const std::string& node,
            std::string* error) {
    work_ = work;
    share_ = share;
    const std::string accel = Env("VELMAR_VM_ACCEL", "tcg");
    std::vector<std::string> args = {
        "qemu-system-x86_64", "-accel", accel, "-m", "1024", "-smp", "2", "-display", "none", "-no-reboot",
        "-kernel", image + "/vmlinuz", "-initrd", image + "/initrd.img",
        "-append", "root=/dev/vda rw init=/sbin/velmar-init console=ttyS0 panic=-1 quiet",
        "-drive", "file=" + image + "/rootfs.ext4,format=raw,if=virtio,snapshot=on",
        "-virtfs", "local,path=" + share + ",mount_tag=share,security_model=none,id=share",
        "-serial", "file:" + work + "/console.txt",
        "-chardev", "socket,id=host,path=" + work + "/host.sock,server=on,wait=off", "-serial", "chardev:host",
        "-monitor", "unix:" + work + "/monitor.sock,server=on,wait=off",
        "-device", "qemu-xhci,id=xhci",
        "-chardev", "serial,id=line0,path=" + node,
        "-device", std::string("usb-serial,chardev=line0,id=ftdi,serial=") + kSerial};
    pid_ = fork();
    if (pid_ == 0) {
      int log = open((work + "/qemu.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(log, 1);
      dup2(log, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    if (!monitor_.Connect(work + "/monitor.sock", 60) || !monitor_.ReadUntil("(qemu) ", 60)) {
      *error = "no QEMU monitor: " + ReadFile(work + "/qemu.txt");
      return false;
    }
    if (!channel_.Connect(work + "/host.sock", 30)) {
      *error = "no channel to the guest: " + ReadFile(work + "/qemu.txt");
      return false;
    }
    auto started = Clock::now();
    if (!channel_.ReadUntil("ready\n", 600)) {
      *error = "the guest did not come up; its console:\n" + ReadFile(work + "/console.txt");
      return false;
    }
    bootSeconds_ = std::chrono::duration<double>(Clock::now() - started).count();
    return true;
  }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Powers the guest off; kills QEMU if it lingers.
  void Stop() {
    if (pid_ <= 0) return;
    Run("poweroff", 30);
    for (int i = 0; i < 300; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      Sleep(100);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  double bootSeconds() const { return bootSeconds_; }

  // Runs a shell command in the guest (as root); its exit status, -1 when it did not end in
  // time. What it printed: Output().
  int Run(const std::string& command, int seconds = 120) {
    const std::string id = std::to_string(++commands_);
    if (!channel_.Send(id + " " + command + "\n")) return -1;
    auto line = channel_.ReadUntil("\n", seconds);
    while (line && line->rfind("done " + id + " ", 0) != 0) line = channel_.ReadUntil("\n", seconds);
    if (!line) return -1;
    output_ = ReadFile(share_ + "/cmd/" + id + ".txt");
    return std::atoi(line->c_str() + 6 + id.size());
  }
  const std::string& Output() const { return output_; }

  // One monitor command; what the monitor answered.
  std::string Monitor(const std::string& command) {
    if (!monitor_.Send(command + "\n")) return "monitor gone";
    auto answer = monitor_.ReadUntil("(qemu) ", 60);
    return answer ? *answer : "no answer";
  }
  // The cable pulled: the adapter leaves the guest's USB bus, its chardev stays.
  void Pull() { Monitor("device_del ftdi"); }
  void PlugBack() { Monitor("device_add usb-serial,chardev=" + chardev_ + ",id=ftdi,serial=" + kSerial); }
  // Another instrument on the cable: the adapter's chardev joined to a new simulator.
  // Empty when done, else what the monitor answered. Each chardev gets a name of its own:
  // QEMU keeps the options of a removed one under its name.
  std::string Swap(const std::string& node) {
    std::string said = Monitor("device_del ftdi");
    bool removed = false;
    for (int i = 0; i < 100 && !removed; ++i, Sleep(100)) {
      said = Monitor("chardev-remove " + chardev_);
      removed = said.find("rror") == std::string::npos;
    }
    if (!removed) return "chardev-remove: " + said;
    chardev_ = "line" + std::to_string(++chardevs_);
    said = Monitor("chardev-add serial,id=" + chardev_ + ",path=" + node);
    if (said.find("rror") != std::string::npos) return "chardev-add: " + said;
    PlugBack();
    return {};
  }

 private:
  pid_t pid_ = -1;
  std::string work_, share_, output_;
  SocketClient monitor_, channel_;
  std::string chardev_ = "line0";
  int commands_ = 0, chardevs_ = 0;
  double bootSeconds_ = 0;
};

class RealDriver : public ::testing::Test {
 public:
  // Once for every suite of the file: the guest boots once.
  static void SetUpTestSuite() {
    if (bootTried_) return;
    bootTried_ = true;
    setenv("VELMAR_TIME_SCALE", kScale, 1);
    setenv("VELMAR_TIMEOUT_SLACK", kSlack, 1);
    const std::string image = Env("VELMAR_VM_GUEST"), programs = Env("VELMAR_VM_PROGRAMS");
    ASSERT_FALSE(image.empty() || programs.empty()) << "run by scripts/test.sh --vm (VELMAR_VM_GUEST, VELMAR_VM_PROGRAMS)";
    work_ = new TempDir;
    share_ = work_->path() + "/share";
    const std::string source = Env("VELMAR_SOURCE_DIR");
    fs::create_directories(share_ + "/prog");
    fs::create_directories(share_ + "/packaging");
    for (const char* f : {"guest-test.sh", "guest-run.sh", "velmar-product.sh"})
      fs::copy_file(source + "/tests/vm/" + f, share_ + "/" + f);
    for (const char* f : {"install-linux.sh", "70-velmar-loader.rules", "velmar-loader.svg"})
      fs::copy_file(source + "/packaging/" + f, share_ + "/packaging/" + f);
    fs::copy_file(source + "/debian/velmar-loader.udev", share_ + "/packaging/debian-velmar-loader.udev");
    for (const char* f : {"velmar-loader", "Velmar-loader-1.ui", "Velmar-loader-2.ui", "Velmar-loader-3.ui",
                          "Velmar-loader-4.ui"})
      fs::copy_file(programs + "/" + f, share_ + "/prog/" + f);
    ASSERT_EQ(Shell("cd '" + share_ + "/prog' && '" + BuildDir() + "/velmar-sim' --make-demo . >/dev/null"), 0);
    sim_ = new VirtualInstrument;
    std::string error;
    ASSERT_TRUE(StartSim({}, &error)) << error;
    auto guest = std::make_unique<Guest>();
    auto started = Clock::now();
    const bool booted = guest->Boot(image, work_->path(), share_, sim_->node(), &error);
    if (!booted) guest->Kill();
    ASSERT_TRUE(booted) << error;
    guest_ = guest.release();
    std::printf("velmar: the guest booted in %.1f s\n",
                std::chrono::duration<double>(Clock::now() - started).count());
  }
  static void PowerOff() {
    if (guest_) guest_->Stop();
    delete guest_;
    delete sim_;
    if (Env("VELMAR_VM_KEEP").empty()) delete work_;
    guest_ = nullptr;
    sim_ = nullptr;
    work_ = nullptr;
  }
  void SetUp() override {
    if (!guest_) GTEST_SKIP() << "no guest";
  }

  // A fresh instrument on its own state folder.
  static bool StartSim(const std::vector<std::string>& args, std::string* error) {
    const std::string state = work_->path() + "/sim-" + std::to_string(++sims_);
    return sim_->Start(BuildDir() + "/velmar-sim", state, args, error);
  }
  // A fresh instrument behind the cable (the adapter replugged onto it).
  void NewInstrument(const std::vector<std::string>& args = {}) {
    sim_->Stop();
    delete sim_;
    sim_ = new VirtualInstrument;
    std::string error;
    ASSERT_TRUE(StartSim(args, &error)) << error;
    ASSERT_EQ(guest_->Swap(sim_->node()), "");
    ASSERT_TRUE(WaitInGuest("test -e /dev/ttyUSB0", 60));
  }
  bool WaitInGuest(const std::string& condition, int seconds) {
    std::string loop = "for i in $(seq " + std::to_string(seconds * 5) + "); do " + condition +
                       " && exit 0; sleep 0.2; done; exit 1";
    return guest_->Run(loop, seconds + 30) == 0;
  }
  std::string SimFile(const std::string& name) {
    sim_->Control("save");
    return ReadFile(sim_->stateDir() + "/" + name);
  }

  // One run of the loader's terminal in the guest, driven as a technician would: the
  // command typed, every popup answered after pressing the keys it names. `during` is called
  // about ten times a second with what the terminal showed so far, before a new popup is
  // answered. Returns the exit status,
  // -1 when the run did not end within the limit.
  struct Run {
    std::string dir;  // on this host
    int status = -1;
    double seconds = 0;
    Clock::time_point reported;  // when the run report first said how the run ended
    std::string Out() const { return ReadFile(dir + "/out.txt"); }
    std::string Log() const { return ReadFile(dir + "/Velmar.log"); }
    Json Report() const { return Json::parse(ReadFile(dir + "/Velmar-report.json"), nullptr, false); }
  };
  Run Loader(const std::string& name, const std::string& args, const std::string& command,
             const std::function<void(const std::string&)>& during = {}) {
    Run run;
    run.dir = share_ + "/" + name;
    fs::create_directories(run.dir);
    WriteFile(run.dir + "/in.txt", "");
    auto type = [&](const std::string& text) {
      std::FILE* f = std::fopen((run.dir + "/in.txt").c_str(), "a");
      std::fputs(text.c_str(), f);
      std::fclose(f);
    };
    const std::string start = std::string("VELMAR_TIME_SCALE=") + kScale + " VELMAR_TIMEOUT_SLACK=" + kSlack +
                              " setsid bash /share/guest-run.sh " + name + " timeout -k 10 " +
                              std::to_string(kRunLimit) + " /share/prog/velmar-loader --text " + args + " &";
    EXPECT_EQ(guest_->Run(start), 0);
    auto began = Clock::now(), end = began + std::chrono::seconds(kRunLimit + 30);
    bool typed = command.empty(), exitTyped = false;
    size_t answered = 0;
    auto quietSince = Clock::now();
    while (Clock::now() < end && !fs::exists(run.dir + "/rc.txt")) {
      const std::string out = run.Out();
      if (!typed && out.find("commands:") != std::string::npos) {
        type(command + "\n");
        typed = true;
      }
      if (during) during(out);
      size_t shown = 0;
      for (size_t at = out.find("+--- "); at != std::string::npos; at = out.find("+--- ", at + 1)) ++shown;
      if (shown > answered) {
        PressWhatThePopupAsks(out.substr(out.rfind("+--- ")), *sim_);
        type("\n");
        answered = shown;
        quietSince = Clock::now();
      }
      Json r = run.Report();
      const bool ended = r.is_object() && r.value("result", "running") != "running";
      if (ended && run.reported == Clock::time_point()) run.reported = Clock::now();
      if (typed && !exitTyped && ended && Clock::now() - quietSince > std::chrono::seconds(3)) {
        type("exit\n");
        exitTyped = true;
      }
      Sleep(100);
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    if (fs::exists(run.dir + "/rc.txt")) run.status = std::atoi(ReadFile(run.dir + "/rc.txt").c_str());
    std::printf("velmar: run %s took %.1f s, exit status %d\n", name.c_str(), run.seconds, run.status);
    return run;
  }

  void ExpectCompleted(const Run& run, const std::string& port) {
    EXPECT_EQ(run.status, 0) << run.Out();
    Json r = run.Report();
    ASSERT_TRUE(r.is_object()) << run.Out();
    EXPECT_EQ(r["result"], "completed") << r.dump(2);
    EXPECT_EQ(r["outcome"], "OpFin");
    EXPECT_EQ(r["port"], port);
    for (const Json& im : r["images"]) EXPECT_EQ(im["completed"], true) << im;
    const std::string state = SimFile("instrument.txt");
    EXPECT_NE(state.find("marker.prod 0"), std::string::npos) << state;
    EXPECT_NE(state.find("marker.no_mdbfsd 0"), std::string::npos) << state;
    EXPECT_EQ(state.find("bricked 1"), std::string::npos) << state;
  }
  // The said failure: the run report says it failed, nothing says it completed.
  void ExpectFailed(const Run& run, const char* reason) {
    EXPECT_GE(run.status, 0) << "the run did not end: " << run.Out();
    Json r = run.Report();
    ASSERT_TRUE(r.is_object()) << run.Out();
    EXPECT_EQ(r["result"], "failed") << r.dump(2);
    EXPECT_NE(r["outcome"], "OpFin");
    ASSERT_TRUE(r["failure"].is_object()) << r.dump(2);
    EXPECT_NE(r["failure"].value("reason", "").find(reason), std::string::npos) << r["failure"];
    EXPECT_EQ(run.Out().find("Done with succes."), std::string::npos);
  }

  static TempDir* work_;
  static std::string share_;
  static VirtualInstrument* sim_;
  static Guest* guest_;
  static int sims_;
  static bool bootTried_;
};
TempDir* RealDriver::work_ = nullptr;
std::string RealDriver::share_;
VirtualInstrument* RealDriver::sim_ = nullptr;
Guest* RealDriver::guest_ = nullptr;
int RealDriver::sims_ = 0;
bool RealDriver::bootTried_ = false;

class PowerOffAtTheEnd : public ::testing::Environment {
 public:
  void TearDown() override { RealDriver::PowerOff(); }
};
const auto* const kPowerOff = ::testing::AddGlobalTestEnvironment(new PowerOffAtTheEnd);

// ftdi_sio binds QEMU's FT232, udev names it: the tty the technician is told to name.
TEST_F(RealDriver, TheKernelsFtdiDriverMakesTtyUSB0) {
  ASSERT_TRUE(WaitInGuest("test -e /dev/ttyUSB0", 60));
  ASSERT_EQ(guest_->Run("udevadm info /dev/ttyUSB0"), 0);
  const std::string info = guest_->Output();
  EXPECT_NE(info.find("ID_USB_DRIVER=ftdi_sio"), std::string::npos) << info;
  EXPECT_NE(info.find("ID_VENDOR_ID=0403"), std::string::npos) << info;
  EXPECT_NE(info.find(std::string("ID_SERIAL_SHORT=") + kSerial), std::string::npos) << info;
}

// A whole update through the driver: the low-latency request reaches the adapter (its
// latency timer in sysfs, read while the loader holds the port), the log says the driver
// took it, and the line is set as the instrument wants it.
TEST_F(RealDriver, WholeUpdateThroughTtyUSB0) {
  ASSERT_EQ(guest_->Run("cat /sys/class/tty/ttyUSB0/device/latency_timer"), 0);
  const int before = std::atoi(guest_->Output().c_str());
  std::string stty, latency;
  Run run = Loader("update", "--demo-firmware --port /dev/ttyUSB0", "upgrade", [&](const std::string& out) {
    // Once the instrument answered, the loader holds the port as it set it.
    if (!stty.empty() || out.find("zantor#") == std::string::npos) return;
    if (guest_->Run("stty -a -F /dev/ttyUSB0") == 0) stty = guest_->Output();
    if (guest_->Run("cat /sys/class/tty/ttyUSB0/device/latency_timer") == 0)
      latency = guest_->Output().substr(0, guest_->Output().find('\n'));
  });
  ExpectCompleted(run, "/dev/ttyUSB0");
  std::printf("velmar: latency timer %d ms before the run, %s during it; the line:\n%s\n", before,
              latency.c_str(), stty.c_str());
  ASSERT_FALSE(stty.empty());
  EXPECT_NE(before, 1);
  EXPECT_EQ(std::atoi(latency.c_str()), 1) << latency;
  for (const char* setting : {"speed 115200 baud", " cs8", "-parenb", "-cstopb", "-crtscts", " clocal", " cread",
                              "-ixon", "-ixoff", "-icanon", "-echo ", "-opost", "-isig", "min = 0", "time = 0"})
    EXPECT_NE(stty.find(setting), std::string::npos) << setting << "\n" << stty;
  EXPECT_NE(run.Log().find("serial driver: low-latency mode taken, latency timer 1 ms"), std::string::npos);
}

// The clean-up through the driver: the update's markers go, the instrument restarts.
TEST_F(RealDriver, CleanUpThroughTtyUSB0) {
  Run run = Loader("cleanup", "--demo-firmware --port /dev/ttyUSB0", "cleanup");
  EXPECT_EQ(run.status, 0) << run.Out();
  Json r = run.Report();
  ASSERT_TRUE(r.is_object()) << run.Out();
  EXPECT_EQ(r["run"], "clean-up");
  EXPECT_EQ(r["result"], "completed") << r.dump(2);
  const std::string state = SimFile("instrument.txt");
  EXPECT_NE(state.find("marker.prod 0"), std::string::npos) << state;
  EXPECT_NE(SimFile("commands.log").find("shutdown -r"), std::string::npos);
}

// The failure exit through the driver: a chip that fails its programming ends the run with
// the markers removed and a restart, as on a pseudo-terminal.
TEST_F(RealDriver, FailureExitThroughTtyUSB0) {
  ASSERT_NO_FATAL_FAILURE(NewInstrument({"--fault", "chip-program-error"}));
  Run run = Loader("failure", "--demo-firmware --port /dev/ttyUSB0", "upgrade");
  ExpectFailed(run, "");
  EXPECT_EQ(run.Report()["outcome"], "OpStop");
  EXPECT_NE(SimFile("commands.log").find("rm /etc/.prod\nshutdown -r\n"), std::string::npos);
  EXPECT_NE(SimFile("instrument.txt").find("marker.prod 0"), std::string::npos);
}

// The cable pulled from under the open tty, at three moments: the run ends in the said
// failure, in bounded time, never in success; plugged back, the next run completes.
struct PullCase {
  const char* name;
  friend void PrintTo(const PullCase& c, std::ostream* os) { *os << c.name; }
  // Whether it is time to pull: from the instrument's state folder and what the terminal shows.
  bool (*due)(const std::string& state, const std::string& out);
  const char* reason;  // in the report's failure
  std::vector<std::string> simArgs = {};
};

long FileSize(const std::string& path) {
  std::error_code e;
  auto n = fs::file_size(path, e);
  return e ? 0 : static_cast<long>(n);
}

class CablePulled : public RealDriver, public ::testing::WithParamInterface<PullCase> {};

TEST_P(CablePulled, EndsInTheSaidFailureAndTheNextRunWorks) {
  const PullCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(NewInstrument(c.simArgs));
  bool pulled = false;
  Clock::time_point pulledAt;
  Run run = Loader(std::string("pulled-") + c.name, "--demo-firmware --port /dev/ttyUSB0", "upgrade",
                   [&](const std::string& out) {
                     if (pulled || !c.due(sim_->stateDir(), out)) return;
                     guest_->Pull();
                     pulled = true;
                     pulledAt = Clock::now();
                   });
  ASSERT_TRUE(pulled) << run.Out();
  ASSERT_NE(run.reported, Clock::time_point()) << run.Out();
  const double afterPull = std::chrono::duration<double>(run.reported - pulledAt).count();
  std::printf("velmar: %s: the report said the run ended %.1f s after the cable was pulled\n", c.name, afterPull);
  ExpectFailed(run, c.reason);
  EXPECT_LT(afterPull, 120.0);  // seconds even under software emulation; a hang would run to the limit

  guest_->PlugBack();
  ASSERT_TRUE(WaitInGuest("test -e /dev/ttyUSB0", 60));
  Run next = Loader(std::string("after-") + c.name, "--demo-firmware --port /dev/ttyUSB0", "upgrade");
  ExpectCompleted(next, "/dev/ttyUSB0");
}

INSTANTIATE_TEST_SUITE_P(
    RealDriver, CablePulled,
    ::testing::Values(
        // An XMODEM transfer under way: 4 KiB of its blocks received. Every answer is held back
        // 40 ms, as an adapter's latency timer would, so that the transfer lasts seconds. (Not
        // --baud: QEMU's usb-serial drops what its chardev does not take at once, where a real
        // FT232 holds the USB transfer back; a slowly read line would lose bytes.)
        PullCase{"DuringTransfer",
                 [](const std::string& state, const std::string& out) {
                   static long at = -1;  // what the instrument had received when its receiver started
                   if (out.find("xmodem -r") == std::string::npos) return false;
                   if (at < 0) at = FileSize(state + "/rx.bin");
                   return FileSize(state + "/rx.bin") > at + 4096;
                 },
                 "line to the instrument was lost", {"--latency-ms", "40"}},
        // A chip's boot-mode programming under way.
        PullCase{"DuringChipProgramming",
                 [](const std::string& state, const std::string&) {
                   return ReadFile(state + "/chip.log").find("program 0x") != std::string::npos;
                 },
                 "line to the instrument was lost"},
        // A restart popup on the screen once the instrument answered, before the technician
        // presses the keys: the check after the restart cannot reach the instrument.
        PullCase{"DuringRestartPopup",
                 [](const std::string&, const std::string& out) {
                   const size_t answered = out.find("zantor#");
                   if (answered == std::string::npos) return false;
                   for (const char* keys : {"Press on the 3 keys", "Press the 4 buttons"})
                     if (out.find(keys, answered) != std::string::npos) return true;
                   return false;
                 },
                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The adapter reseated while a program still holds its tty comes back as /dev/ttyUSB1. The
// next run that names /dev/ttyUSB0 is told where the adapter is now, never to go and plug in
// a cable that is plugged in; without --port the Velmar's adapter is found where it is.
TEST_F(RealDriver, AReseatedAdapterIsFoundWhereItNowIs) {
  ASSERT_NO_FATAL_FAILURE(NewInstrument());
  // Held open once the holder's redirection is done, not merely started.
  ASSERT_EQ(guest_->Run("setsid sleep 600 </dev/ttyUSB0 >/dev/null 2>&1 & echo $! >/tmp/holder; "
                        "for i in $(seq 300); do readlink /proc/$!/fd/0 | grep -q ttyUSB0 && exit 0; sleep 0.1; done; exit 1"),
            0);
  guest_->Pull();
  ASSERT_TRUE(WaitInGuest("! test -e /sys/bus/usb-serial/devices/ttyUSB0", 60));
  guest_->PlugBack();
  ASSERT_TRUE(WaitInGuest("test -e /dev/ttyUSB1", 60)) << "the reseated adapter did not come back as ttyUSB1";
  ASSERT_EQ(guest_->Run("kill $(cat /tmp/holder)"), 0);

  // QEMU's own product string: the adapters present are named, by node, string and socket.
  Run named = Loader("reseated-generic", "--demo-firmware --port /dev/ttyUSB0", "upgrade");
  EXPECT_NE(named.status, 0);
  std::string out = named.Out();
  EXPECT_NE(out.find("cannot open /dev/ttyUSB0"), std::string::npos) << out;
  EXPECT_NE(out.find("/dev/ttyUSB1 (\"QEMU USB SERIAL\", USB "), std::string::npos) << out;
  EXPECT_EQ(out.find("is the instrument plugged in"), std::string::npos) << out;

  // With a Velmar's product string (the guest's test rule), it is named as the Velmar's, and
  // the loader's own discovery finds it there and updates through it.
  ASSERT_EQ(guest_->Run("bash /share/velmar-product.sh on"), 0) << guest_->Output();
  Run told = Loader("reseated-velmar", "--demo-firmware --port /dev/ttyUSB0", "upgrade");
  out = told.Out();
  EXPECT_NE(out.find("the Velmar's adapter is now /dev/ttyUSB1: run again with --port /dev/ttyUSB1, or without --port"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("is the instrument plugged in"), std::string::npos) << out;
  Run found = Loader("reseated-discovery", "--demo-firmware", "upgrade");
  ExpectCompleted(found, "/dev/ttyUSB1");
}

// udev for real: the install script's rule (and the Debian package's, the same rule) marks
// the Velmar's adapter for ModemManager and for the user at the seat, across a replug, and
// --uninstall takes the marks away.
TEST_F(RealDriver, TheUdevRuleMarksTheRealDeviceAcrossAReplug) {
  ASSERT_EQ(guest_->Run("bash /share/velmar-product.sh on"), 0) << guest_->Output();
  auto node = [&] {
    guest_->Run("ls /dev/ttyUSB*");
    std::string n = guest_->Output();
    return n.substr(0, n.find('\n'));
  };
  auto marks = [&](const std::string& tty) {
    guest_->Run("udevadm info " + tty);
    const std::string info = guest_->Output();
    // TAGS keeps every tag a device ever had; CURRENT_TAGS is what the rules gave it now.
    const size_t tags = info.find("E: CURRENT_TAGS=");
    const std::string current = tags == std::string::npos ? "" : info.substr(tags, info.find('\n', tags) - tags);
    return std::make_pair(info.find("ID_MM_DEVICE_IGNORE=1") != std::string::npos,
                          current.find(":uaccess:") != std::string::npos);
  };
  std::string tty = node();
  ASSERT_FALSE(tty.empty());
  EXPECT_EQ(marks(tty), std::make_pair(false, false)) << "marked before the rule is installed";
  // Run as root from a folder root owns, as the tar.gz's README says.
  ASSERT_EQ(guest_->Run("rm -rf /opt/velmar && mkdir -p /opt/velmar && cp /share/packaging/* /opt/velmar/ && "
                        "cp /share/prog/velmar-loader /opt/velmar/ && chmod 755 /opt/velmar/install-linux.sh && "
                        "/opt/velmar/install-linux.sh && udevadm settle"),
            0)
      << guest_->Output();
  EXPECT_EQ(marks(tty), std::make_pair(true, true));
  guest_->Pull();
  ASSERT_TRUE(WaitInGuest("! ls /dev/ttyUSB* >/dev/null 2>&1", 60));
  guest_->PlugBack();
  ASSERT_TRUE(WaitInGuest("ls /dev/ttyUSB* >/dev/null 2>&1 && udevadm settle", 60));
  tty = node();
  EXPECT_EQ(marks(tty), std::make_pair(true, true)) << "marks lost across the replug";
  ASSERT_EQ(guest_->Run("/opt/velmar/install-linux.sh --uninstall && udevadm settle"), 0) << guest_->Output();
  EXPECT_EQ(marks(tty), std::make_pair(false, false)) << "marks left after --uninstall";
  // The package's rule is the same file: installed by hand where the package puts it.
  ASSERT_EQ(guest_->Run("cp /share/packaging/debian-velmar-loader.udev /usr/lib/udev/rules.d/70-velmar-loader.rules && "
                        "udevadm control --reload && udevadm trigger --action=change /sys/class/tty/" +
                        tty.substr(5) + " && udevadm settle"),
            0)
      << guest_->Output();
  EXPECT_EQ(marks(tty), std::make_pair(true, true)) << "the package's rule";
  guest_->Run("rm -f /usr/lib/udev/rules.d/70-velmar-loader.rules && udevadm control --reload");
}

// The station's device watch through the guest's real udev: the Velmar's adapter gets its
// lane at the start, and the lane hears it pulled and plugged back.
TEST_F(RealDriver, TheStationsDeviceWatchSeesThePlugThroughUdev) {
  ASSERT_EQ(guest_->Run("bash /share/velmar-product.sh on"), 0) << guest_->Output();
  const std::string dir = share_ + "/station";
  fs::create_directories(dir);
  WriteFile(dir + "/in.txt", "");
  auto out = [&] { return ReadFile(dir + "/out.txt"); };
  auto type = [&](const std::string& text) {
    std::FILE* f = std::fopen((dir + "/in.txt").c_str(), "a");
    std::fputs(text.c_str(), f);
    std::fclose(f);
  };
  auto waitFor = [&](const std::string& text, int seconds) {
    for (auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end; Sleep(100))
      if (out().find(text) != std::string::npos) return true;
    return false;
  };
  ASSERT_EQ(guest_->Run(std::string("VELMAR_TIME_SCALE=") + kScale + " VELMAR_TIMEOUT_SLACK=" + kSlack +
                        " setsid bash /share/guest-run.sh station timeout -k 10 300 /share/prog/velmar-loader"
                        " --text --station --demo-firmware &"),
            0);
  ASSERT_TRUE(waitFor("station commands", 60)) << out();
  type("lanes\n");
  ASSERT_TRUE(waitFor("/dev/ttyUSB", 30)) << out();
  guest_->Pull();
  const bool heard = waitFor(std::string("[1] ") + Texte(Msg::StationAdapterPulled, 1), 60);
  if (!heard) guest_->Run("ls -l /dev/ttyUSB* /sys/bus/usb-serial/devices/; mount | grep product; ps ax");
  EXPECT_TRUE(heard) << out() << "\nin the guest:\n" << guest_->Output();
  guest_->PlugBack();
  EXPECT_TRUE(waitFor(std::string("[1] ") + Texte(Msg::StationAdapterBack, 1), 60)) << out();
  type("exit\n");
  for (auto end = Clock::now() + std::chrono::seconds(60); Clock::now() < end && !fs::exists(dir + "/rc.txt");)
    Sleep(100);
  EXPECT_TRUE(fs::exists(dir + "/rc.txt")) << "the station did not end: " << out();
}

}  // namespace
}  // namespace velmar::test
