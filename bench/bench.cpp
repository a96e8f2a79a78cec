// Benchmarks that print ratios measured in one run (the machine is shared and noisy):
//  (a) the S-record reader against srec_cat on a full M16C image;
//  (b) XMODEM-1K to velmar-sim paced at 115200 baud, against the line's stop-and-wait
//      limit and against lrzsz's sx over the same paced link.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/loader.h"
#include "link/link.h"
#include "front/model/panel_model.h"
#include "platform/simulator.h"
#include "renesas/flash.h"
#include "xmodem/xmodem.h"

extern char** environ;

namespace {

using namespace velmar;
using Clk = std::chrono::steady_clock;

double Seconds(Clk::time_point a, Clk::time_point b) { return std::chrono::duration<double>(b - a).count(); }

int Spawn(const std::vector<std::string>& args, int stdinFd = -1, int stdoutFd = -1) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&fa, stdinFd, 0);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&fa, stdoutFd, 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) return -1;
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Panels : public ModelPanels {
 public:
  using ModelPanels::ModelPanels;
  void MessagePopup(const std::string&, const std::string&) override {}
  int GenericMessagePopup(const std::string&, const std::string&, const PopupButtons& b) override { return b.enter; }

 protected:
  bool AwaitNext(int) override { return true; }
};

// Real timeouts, fixed waits nearly gone; remembers when the first fixed wait began:
// in the sender that is the wait right after EOT, so the blocks are all through by then.
class BenchClock : public Clock {
 public:
  void Wait(double seconds) override {
    if (firstWait == Clk::time_point{}) firstWait = Clk::now();
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(seconds * 1000)));
  }
  std::chrono::milliseconds Scaled(double seconds) const override {
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  }
  Clk::time_point firstWait{};
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int, char** argv) {
  std::string buildDir = std::filesystem::canonical(argv[0]).parent_path().parent_path().string();
  std::string tmp = std::filesystem::temp_directory_path() / "velmar-bench";
  std::filesystem::remove_all(tmp);
  std::filesystem::create_directories(tmp);

  BenchClock clock;
  Panels panels(clock);
  ComPorts com(clock);
  FixedDeviceLister devices({});
  SpawnRunner runner;
  Services s{panels, com, devices, clock, runner};
  Loader L(s);
  L.st.ui.panel1 = panels.LoadPanel(kResMainPanel);

  // (a) S-record reader against srec_cat.
  std::mt19937 rng(1);
  std::string image(0x80000, '\0');
  for (auto& c : image) c = static_cast<char>(rng());
  std::ofstream(tmp + "/m16c.bin", std::ios::binary) << image;
  Spawn({"srec_cat", tmp + "/m16c.bin", "-binary", "-offset", "0x80000", "-execution-start-address=0", "-o",
         tmp + "/m16c.mot", "-motorola", "-address-length=3", "-disable=data-count"});
  auto moteSize = std::filesystem::file_size(tmp + "/m16c.mot");
  std::vector<double> ours, theirs;
  for (int i = 0; i < 5; ++i) {
    auto t0 = Clk::now();
    HexResult r = ReadHexFile(L.st.run.Buffer, L.st.run.Checksum67, tmp + "/m16c.mot", 0);
    auto t1 = Clk::now();
    if (r != HexResult::Read) {
      std::fprintf(stderr, "ReadHexFile failed: %d\n", HexErrorNumber(r));
      return 1;
    }
    ours.push_back(Seconds(t0, t1));
    t0 = Clk::now();
    Spawn({"srec_cat", tmp + "/m16c.mot", "-motorola", "-fill", "0xFF", "0x80000", "0x100000", "-offset", "-0x80000",
           "-o", tmp + "/back.bin", "-binary"});
    theirs.push_back(Seconds(t0, Clk::now()));
  }
  std::printf("(a) S-record reader, full M16C image (%.1f MB of S28): ReadHexFile %.1f ms, srec_cat %.1f ms, "
              "speed ratio %.1fx (target >= 3x)\n",
              moteSize / 1e6, Median(ours) * 1e3, Median(theirs) * 1e3, Median(theirs) / Median(ours));

  // (b) XMODEM-1K over a line paced at 115200 baud.
  const size_t payload = 96 * 1024;
  std::string file(payload, '\0');
  for (auto& c : file) c = static_cast<char>(rng());
  std::ofstream(tmp + "/image.bin", std::ios::binary) << file;
  setenv("VELMAR_TIME_SCALE", "1", 1);  // the instrument at its own pace
  VirtualInstrument sim;
  std::string error;
  auto start = [&](const char* dir, const char* latencyMs = "0") {
    if (!sim.Start(buildDir + "/velmar-sim", tmp + "/" + dir, {"--baud", "115200", "--latency-ms", latencyMs},
                   &error)) {
      std::fprintf(stderr, "velmar-sim: %s\n", error.c_str());
      exit(1);
    }
    L.st.shared.portCom = com.NumberFor(sim.node());
    com.OpenComConfig(L.st.shared.portCom);
    for (const char* cmd : {"mkfifo /xm\r", "boot -w -f /dev/hd/hdd < /xm &\r"}) EnvoiCommande(L.link, cmd, 3.0, kModeAnswer);
    EnvoiCommande(L.link, "xmodem -r -k /xm\r", 3.0, kModeStart);
  };
  start("sim-loader");
  clock.firstWait = {};
  auto t0 = Clk::now();
  XModemResult r = SendXModem1k(L.link, tmp + "/image.bin");
  double loaderSeconds = Seconds(t0, clock.firstWait);  // start request to EOT
  com.CloseCom(L.st.shared.portCom);
  sim.Stop();
  if (r != XModemResult::Sent) std::fprintf(stderr, "SendXModem1k: %s\n", XModemError(r));
  double limit = 115200.0 / 10.0 * 1024.0 / 1030.0;  // payload bytes/s when every block waits for its ACK
  double ours_bps = payload / loaderSeconds;

  start("sim-sx");
  com.CloseCom(L.st.shared.portCom);
  int tty = open(sim.node().c_str(), O_RDWR | O_NOCTTY);
  t0 = Clk::now();
  int sx = Spawn({"sx", "-k", "-b", "-q", tmp + "/image.bin"}, tty, tty);
  double sxSeconds = Seconds(t0, Clk::now());
  close(tty);
  sim.Stop();
  double sx_bps = payload / sxSeconds;
  std::printf("(b) XMODEM-1K to velmar-sim at 115200 baud, %zu KiB: %.0f payload bytes/s = %.3f of the "
              "stop-and-wait limit (%.0f B/s; target >= 0.99); lrzsz sx -k %.0f B/s (exit %d): ratio %.2fx "
              "(target >= 1.0x)\n",
              payload / 1024, ours_bps, ours_bps / limit, limit, sx_bps, sx, ours_bps / sx_bps);

  // (c) The adapter's latency timer: every ACK held back 16 ms (the FTDI default) or 1 ms
  // (its low-latency mode, which the loader asks for).
  double bps[2];
  const char* latencies[2] = {"16", "1"};
  for (int i = 0; i < 2; ++i) {
    start(i == 0 ? "sim-latency16" : "sim-latency1", latencies[i]);
    clock.firstWait = {};
    t0 = Clk::now();
    r = SendXModem1k(L.link, tmp + "/image.bin");
    bps[i] = payload / Seconds(t0, clock.firstWait);
    com.CloseCom(L.st.shared.portCom);
    sim.Stop();
    if (r != XModemResult::Sent) std::fprintf(stderr, "SendXModem1k: %s\n", XModemError(r));
  }
  std::printf("(c) the same with the adapter's latency timer: 16 ms %.0f B/s, 1 ms %.0f B/s: low latency is "
              "%.2fx faster (%.0f %% of the transfer time saved)\n",
              bps[0], bps[1], bps[1] / bps[0], 100.0 * (1.0 - bps[0] / bps[1]));
  std::filesystem::remove_all(tmp);
  return 0;
}
