// Benchmarks that print ratios measured in one run (the machine is shared and noisy):
//  (a) the S-record reader against srec_cat on a full M16C image;
//  (b) XMODEM-1K to velmar-sim paced at 115200 baud, against the line's stop-and-wait
//      limit and against lrzsz's sx over the same paced link.
//  (d) the loader's own CPU time over a whole update of a full-size release, the virtual
//      instrument at the real instrument's pace (scaled), against that update's duration;
//  (f) a whole update's time beyond the line time and the instrument's own durations: the
//      loader's fixed waits, and its own;
//  (g) the chips' read-back after programming, in those same runs, against the whole update;
//  (e) a station of sixteen virtual instruments against one, whole updates at the real pace, and
//      the memory each holds.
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
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/loader.h"
#include "link/link.h"
#include "front/model/panel_model.h"
#include "platform/devices.h"
#include "platform/simulator.h"
#include "platform/system.h"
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

// CPU seconds the process has used itself (not its children), from /proc.
double OwnCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = text.rfind(')');
  if (at == std::string::npos) return -1;
  std::istringstream fields(text.substr(at + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {  // field 3 is the state; 14 and 15 the times
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The process's peak resident memory so far in MB (VmHWM), from /proc; -1 once it is gone.
double PeakResidentMb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return -1;
}

// A program folder with a full-size release and every step of the update on (lines 3 to 6
// of the ini).
bool FullSizeProgram(const std::string& buildDir, const std::string& prog) {
  namespace fs = std::filesystem;
  fs::create_directories(prog);
  for (const char* f : {"velmar-loader", "velmar-sim", "Velmar-loader-1.ui", "Velmar-loader-2.ui", "Velmar-loader-3.ui",
                        "Velmar-loader-4.ui"})
    fs::copy_file(buildDir + "/" + f, prog + "/" + f, fs::copy_options::overwrite_existing);
  if (Spawn({prog + "/velmar-sim", "--make-demo", prog, "--full-size"}) != 0) return false;
  std::ifstream ini(prog + "/Velmar-loader.ini");
  std::string line, out;
  for (int n = 1; std::getline(ini, line); ++n) out += (n >= 3 && n <= 6 ? std::string("1\r") : line) + "\n";
  std::ofstream(prog + "/Velmar-loader.ini", std::ios::binary) << out;
  return true;
}

// A whole update (every step) by the terminal front end against `--simulate`, answers typed
// ahead; returns its exit status, its wall time and its own CPU time, sampled until it ends.
// With `lanes`, a station of that many virtual instruments, each updated at once.
int WholeUpdate(const std::string& buildDir, const std::string& dir, double scale, double* wall, double* cpu,
                int lanes = 0, double* peakMb = nullptr) {
  namespace fs = std::filesystem;
  if (!FullSizeProgram(buildDir, dir + "/prog")) return -1;
  fs::create_directories(dir + "/work");
  std::ofstream(dir + "/answers.txt") << (lanes ? "upgrade all\n" : "upgrade\n") << std::string(60 * (lanes + 1), '\n');
  int in = open((dir + "/answers.txt").c_str(), O_RDONLY);
  int log = open((dir + "/work/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  setenv("VELMAR_TIME_SCALE", std::to_string(scale).c_str(), 1);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in, 0);
  posix_spawn_file_actions_adddup2(&fa, log, 1);
  posix_spawn_file_actions_adddup2(&fa, log, 2);
  posix_spawn_file_actions_addchdir_np(&fa, (dir + "/work").c_str());
  std::string program = dir + "/prog/velmar-loader";
  const std::string laneCount = std::to_string(lanes);
  std::vector<const char*> argv = {program.c_str(), "--text", "--simulate", "inst"};
  if (lanes) argv.insert(argv.end(), {"--station", "--lanes", laneCount.c_str()});
  argv.push_back(nullptr);
  pid_t pid;
  auto t0 = Clk::now();
  int spawned = posix_spawn(&pid, program.c_str(), &fa, nullptr, const_cast<char**>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in);
  close(log);
  if (spawned != 0) return -1;
  int status = 0;
  for (;;) {
    double sample = OwnCpuSeconds(pid);
    if (sample >= 0) *cpu = sample;
    if (double peak = PeakResidentMb(pid); peakMb && peak >= 0) *peakMb = peak;
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *wall = Seconds(t0, Clk::now());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}


// Spans of steady-clock seconds, merged; their total length, and what of `a` lies outside `b`.
using Spans = std::vector<std::pair<double, double>>;
Spans Merged(Spans v) {
  std::sort(v.begin(), v.end());
  Spans out;
  for (auto& s : v) {
    if (!out.empty() && s.first <= out.back().second) out.back().second = std::max(out.back().second, s.second);
    else out.push_back(s);
  }
  return out;
}
Spans Clipped(const Spans& v, double from, double to) {
  Spans out;
  for (auto [a, b] : v)
    if (std::min(b, to) > std::max(a, from)) out.push_back({std::max(a, from), std::min(b, to)});
  return out;
}
double Length(const Spans& v) {
  double t = 0;
  for (auto [a, b] : v) t += b - a;
  return t;
}
double LengthOutside(const Spans& a, const Spans& b) {
  double inside = 0;
  for (auto [x, y] : a)
    for (auto [u, v] : b) inside += std::max(0.0, std::min(y, v) - std::max(x, u));
  return Length(a) - inside;
}
double SteadyNow() { return std::chrono::duration<double>(Clk::now().time_since_epoch()).count(); }

// The real clock at a scale, remembering when the loader's fixed waits ran.
class WaitSpanClock : public SystemClock {
 public:
  explicit WaitSpanClock(double scale) : SystemClock(scale, 1.0) {}
  void Wait(double seconds) override {
    const double from = SteadyNow();
    SystemClock::Wait(seconds);
    std::lock_guard<std::mutex> g(mu_);
    spans_.push_back({from, SteadyNow()});
  }
  Spans WaitSpans() {
    std::lock_guard<std::mutex> g(mu_);
    return spans_;
  }

 private:
  std::mutex mu_;
  Spans spans_;
};

// The model's panels with every popup answered at once, as a technician who never hesitates.
class QuickPanels : public Panels {
 public:
  using Panels::Panels;
  int Main() { return MainPanel(); }

 protected:
  void OnCallbackPopup(int panel) override { PostCommit(panel, POPUP_NEXT); }
};

// (f) A whole update in this process against the virtual instrument: the run's time split into
// the instrument at work (line time and its own durations, from the simulator), the loader's
// fixed waits while the instrument had nothing to do, and what is left: the loader's own.
struct RunSplit {
  double wall = 0, atWork = 0, waitsIdle = 0, own = 0;
  double readBack = 0;  // (g) the chips' read-back, as the run report timed it
  int pagesRead = 0;
};
int Overhead(const std::string& buildDir, const std::string& prog, const std::string& dir, double scale, Pacing pacing,
             RunSplit* split) {
  namespace fs = std::filesystem;
  fs::create_directories(dir);
  setenv("VELMAR_TIME_SCALE", std::to_string(scale).c_str(), 1);
  VirtualInstrument sim;
  std::string error;
  if (!sim.Start(buildDir + "/velmar-sim", dir + "/inst", {"--real-durations"}, &error)) {
    std::fprintf(stderr, "overhead: %s\n", error.c_str());
    return 1;
  }
  WaitSpanClock clock(scale);
  QuickPanels ui(clock);
  ComPorts com(clock);
  FixedDeviceLister devices({{"Velmar K7294", sim.node()}});
  SpawnRunner runner;
  Services s{ui, com, devices, clock, runner};
  s.programDir = prog;
  s.programFile = prog + "/velmar-loader";
  s.workDir = dir;
  s.demoFirmwareAllowed = true;
  s.pacing = pacing;
  double from = 0, to = 0;
  int result = 0;
  {
    Loader L(s);
    L.pressKeys = [&sim](Keys k) { sim.PressKeys(static_cast<int>(k)); };
    std::thread technician([&] {
      while (!ui.Main()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      from = SteadyNow();
      ui.PostCommit(ui.Main(), MAIN_UPGRADE);
      while (!L.LastRun()->report.HasRun() || L.LastRun()->report.Active()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      to = SteadyNow();
      while (L.workerRunning) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ui.PostCommit(ui.Main(), MAIN_EXIT);
    });
    LoaderMain(L);
    technician.join();
    result = L.LastRun()->report.ExitStatus();
  }
  sim.Stop();
  if (result != 0) {
    std::fprintf(stderr, "overhead: the update ended with %d (see %s)\n", result, dir.c_str());
    return 1;
  }
  Spans busy;
  std::ifstream in(dir + "/inst/busy-spans.txt");
  for (double a, b; in >> a >> b;) busy.push_back({a, b});
  busy = Clipped(Merged(busy), from, to);
  const Spans waits = Clipped(Merged(clock.WaitSpans()), from, to);
  const double wall = to - from, atWork = Length(busy), waitsIdle = LengthOutside(waits, busy);
  *split = {wall, atWork, waitsIdle, wall - atWork - waitsIdle};
  std::ifstream report(dir + "/Velmar-report.json");
  const nlohmann::json r = nlohmann::json::parse(report, nullptr, /*allow_exceptions=*/false);
  if (r.is_discarded() || !r.contains("chips") || r["chips"].empty()) {
    std::fprintf(stderr, "overhead: no chip read back in %s/Velmar-report.json\n", dir.c_str());
    return 1;
  }
  for (const auto& [chip, c] : r["chips"].items()) {
    if (c.value("read_back", "") != "equal") std::fprintf(stderr, "overhead: the %s read back %s\n", chip.c_str(), c.dump().c_str());
    split->readBack += c.value("seconds", 0.0);
    split->pagesRead += c.value("pages_read", 0);
  }
  return 0;
}

// (f) The loader's own time at the real pace. Measured scaled, it has two parts: the
// machine's own latencies, the same at every scale, and the reads that end on their timeout,
// scaled with everything else; two scales tell them apart (own = fixed + scale x scaled).
int OverheadFigure(const std::string& buildDir, const std::string& tmp) {
  if (!FullSizeProgram(buildDir, tmp + "/overhead-prog")) return 1;
  // Both pacings of the chips: the protocol's fixed waits (the default) and the chips' own
  // status register.
  for (Pacing pacing : {Pacing::Fixed, Pacing::Status}) {
    const std::string name = PacingName(pacing);
    RunSplit a, b;
    const double sa = 0.05, sb = 0.1;
    if (Overhead(buildDir, tmp + "/overhead-prog", tmp + "/overhead-a-" + name, sa, pacing, &a) != 0) return 1;
    if (Overhead(buildDir, tmp + "/overhead-prog", tmp + "/overhead-b-" + name, sb, pacing, &b) != 0) return 1;
    for (auto [scale, r] : {std::pair{sa, a}, std::pair{sb, b}})
      std::printf("(f) %s pacing: whole update (every step) in one process at the real pace scaled by %.2f, %.1f s: "
                  "the instrument at work %.1f s (line time, erases, restarts, chip programming); the loader's fixed "
                  "waits while it had nothing to do %.1f s; beyond both, the loader's own %.2f s\n",
                  name.c_str(), scale, r.wall, r.atWork, r.waitsIdle, r.own);
    const double scaled = std::max(0.0, (b.own - a.own) / (sb - sa)), fixed = std::max(0.0, a.own - sa * scaled);
    const double realWall = a.wall / sa, waits = a.waitsIdle / sa;
    std::printf("(f) %s pacing at the real pace (%.1f min): the loader's fixed waits while the instrument had nothing "
                "to do %.1f s (%.1f %%); beyond them and the instrument's work, the loader's own %.1f s = %.2f %% of "
                "the run (%.1f s of latencies, %.1f s of reads ending on their timeout; target <= 1 %%)\n",
                name.c_str(), realWall / 60.0, waits, 100.0 * waits / realWall, fixed + scaled,
                100.0 * (fixed + scaled) / realWall, fixed, scaled);
    // (g) The read-back is line time (scaled) and the machine's latencies per page (not):
    // the same two scales tell them apart.
    const double rbScaled = std::max(0.0, (b.readBack - a.readBack) / (sb - sa));
    const double rbFixed = std::max(0.0, a.readBack - sa * rbScaled), rbReal = rbFixed + rbScaled;
    std::printf("(g) %s pacing: the chips' read-back after programming, %d pages: %.2f s scaled by %.2f, %.2f s by "
                "%.2f; at the real pace %.1f s = %.2f %% of the whole update's %.1f min (%.1f s of line time, %.1f s of "
                "latencies; target <= 3 %%)\n",
                name.c_str(), a.pagesRead, a.readBack, sa, b.readBack, sb, rbReal, 100.0 * rbReal / realWall,
                realWall / 60.0, rbScaled, rbFixed);
  }
  return 0;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

// (e) The station: sixteen virtual instruments updated at once against one alone, each a
// whole update of the full-size release at the real pace (scaled). The lanes share the PC,
// not the line: sixteen should take about as long as one, in a few hundred MB.
int StationFigure(const std::string& buildDir, const std::string& tmp) {
  const double scale = 0.05;
  const int lanes = 16;
  double wall1 = 0, wallN = 0, cpu = 0, peak1 = 0, peakN = 0;
  int status1 = WholeUpdate(buildDir, tmp + "/station1", scale, &wall1, &cpu, 1, &peak1);
  int statusN = WholeUpdate(buildDir, tmp + "/station" + std::to_string(lanes), scale, &wallN, &cpu, lanes, &peakN);
  if (status1 != 0 || statusN != 0) {
    std::fprintf(stderr, "station: exit %d / %d (see %s/station*/work/out.txt)\n", status1, statusN, tmp.c_str());
    return 1;
  }
  std::printf("(e) station, whole updates of the full-size release at the real pace scaled by %.2f: one lane "
              "%.1f s, %d lanes %.1f s: %.2fx the time of one (target <= 1.3x); peak resident memory: one lane "
              "%.0f MB, %d lanes %.0f MB (target < 300 MB), %.1f MB a lane beyond the first\n",
              scale, wall1, lanes, wallN, wallN / wall1, peak1, lanes, peakN, (peakN - peak1) / (lanes - 1));
  return 0;
}

int main(int argc, char** argv) {
  std::string buildDir = std::filesystem::canonical(argv[0]).parent_path().parent_path().string();
  std::string tmp = std::filesystem::temp_directory_path() / "velmar-bench";
  std::filesystem::remove_all(tmp);
  std::filesystem::create_directories(tmp);
  // "velmar-bench f" (with (g), from the same runs) or "velmar-bench e": that figure alone;
  // "velmar-bench b": the reader and the transfer figures, (a) to (c).
  if (argc > 1 && (std::string(argv[1]) == "f" || std::string(argv[1]) == "g")) return OverheadFigure(buildDir, tmp);
  if (argc > 1 && std::string(argv[1]) == "e") return StationFigure(buildDir, tmp);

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
    HexResult r = ReadHexFile(L.run().Buffer, L.run().Checksum67, tmp + "/m16c.mot", ChipKind::M16C);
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
  if (argc > 1 && std::string(argv[1]) == "b") return 0;  // "velmar-bench b": (a) to (c) alone

  // (d) The loader's CPU over a whole update. Its own time only: the virtual instrument is
  // its child, and its work is the instrument's. The real pace's duration is the scaled
  // one over the scale: the line, the erases and the restarts are all scaled.
  {
    const double scale = 0.05;
    double wall = 0, cpu = 0;
    int status = WholeUpdate(buildDir, tmp + "/whole", scale, &wall, &cpu);
    if (status != 0) {
      std::fprintf(stderr, "whole update: exit %d (see %s/whole/work/out.txt)\n", status, tmp.c_str());
      return 1;
    }
    double realWall = wall / scale;
    std::printf("(d) whole update of a full-size release (every step) at the real pace scaled by %.2f: %.1f s here, "
                "%.1f min at the real pace; the loader's own CPU %.2f s = %.2f %% of the real-pace duration "
                "(target < 2 %%)\n",
                scale, wall, realWall / 60.0, cpu, 100.0 * cpu / realWall);
  }

  if (OverheadFigure(buildDir, tmp) != 0) return 1;
  if (StationFigure(buildDir, tmp) != 0) return 1;
  std::filesystem::remove_all(tmp);
  return 0;
}
