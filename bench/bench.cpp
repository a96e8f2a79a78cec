// Benchmarks that print ratios measured in one run (the machine is shared and noisy):
//  (a) the S-record reader against srec_cat on a full M16C image;
//  (b) XMODEM-1K to velmar-sim paced at 115200 baud, against the line's stop-and-wait
//      limit and against lrzsz's sx over the same paced link.
//  (d) the loader's own CPU time over a whole update of a full-size release, the virtual
//      instrument at the real instrument's pace (scaled), against that update's duration;
//  (f) a whole update's time beyond the line time and the instrument's own durations: the
//      loader's fixed waits, the virtual instrument's lateness on this machine, and the
//      loader's own, each run split within itself;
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
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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


// Spans of steady-clock seconds, merged, clipped, and their total length.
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
double SteadyNow() { return std::chrono::duration<double>(Clk::now().time_since_epoch()).count(); }

// A scaled wait lasts whole milliseconds, rounded up: at a small scale its real-pace
// length is what the loader asked for, not the milliseconds it lasted over the scale.
struct ProgramSpan {
  double from, to, seconds;  // steady seconds; the program seconds asked
};
// The last serial timeout the clock was asked for on this thread, so that the line's read
// that follows can tell its program seconds.
thread_local std::pair<long long, double> lastTimeout{-1, 0};

// The real clock at a scale, remembering when the loader's fixed waits ran (all on the
// sequence's thread) and the timeouts it was asked for.
class WaitSpanClock : public SystemClock {
 public:
  explicit WaitSpanClock(double scale) : SystemClock(scale, 1.0) {}
  void Wait(double seconds) override {
    const double from = SteadyNow();
    SystemClock::Wait(seconds);
    std::lock_guard<std::mutex> g(mu_);
    spans_.push_back({from, SteadyNow(), seconds});
  }
  std::chrono::milliseconds Timeout(double seconds) const override {
    const auto t = SystemClock::Timeout(seconds);
    lastTimeout = {t.count(), seconds};
    return t;
  }
  std::vector<ProgramSpan> WaitSpans() {
    std::lock_guard<std::mutex> g(mu_);
    return spans_;
  }

 private:
  std::mutex mu_;
  std::vector<ProgramSpan> spans_;
};

// The model's panels with every popup answered at once, as a technician who never hesitates.
class QuickPanels : public Panels {
 public:
  using Panels::Panels;
  int Main() { return MainPanel(); }

 protected:
  void OnCallbackPopup(int panel) override { PostCommit(panel, POPUP_NEXT); }
};

// What of a span lies inside spans merged and in order.
double LengthInside(std::pair<double, double> s, const Spans& merged) {
  auto it = std::lower_bound(merged.begin(), merged.end(), s,
                             [](const std::pair<double, double>& m, const std::pair<double, double>& x) {
                               return m.second <= x.first;
                             });
  double inside = 0;
  for (; it != merged.end() && it->first < s.second; ++it)
    inside += std::max(0.0, std::min(s.second, it->second) - std::max(s.first, it->first));
  return inside;
}

// The line as the loader reads it, remembering each read that ended on its timeout (its span
// and its budget): beside the fixed waits, those are the only waits of the loader's that
// scale with the time scale; everything else it spends is the machine's latencies.
struct TimedOutRead {
  double from, to, budget;  // steady seconds; the budget in real seconds
  double programBudget;     // the same in program seconds: the real pace's
  std::string after;        // what the loader wrote last before it, printable
};
class TimedLine : public SerialLine {
 public:
  TimedLine(std::unique_ptr<SerialLine> line, double scale, std::mutex* mu, std::vector<TimedOutRead>* reads,
            std::vector<double>* writes)
      : line_(std::move(line)), scale_(scale), mu_(mu), reads_(reads), writes_(writes) {}
  int Write(const uint8_t* data, int count) override {
    last_.clear();
    for (int i = 0; i < count && last_.size() < 32; ++i)
      last_ += data[i] >= 0x20 && data[i] < 0x7F ? std::string(1, static_cast<char>(data[i])) : Hex(data[i]);
    const int n = line_->Write(data, count);
    std::lock_guard<std::mutex> g(*mu_);
    writes_->push_back(SteadyNow());
    return n;
  }
  LineRead Read(uint8_t* buf, int count, int stop, std::chrono::milliseconds timeout) override {
    const double from = SteadyNow();
    const LineRead r = line_->Read(buf, count, stop, timeout);
    if (r.status == LineStatus::TimedOut) {
      // A timeout the clock gave for this read has its program seconds; what is left of a
      // deadline shared by several reads has only its milliseconds.
      const double program = lastTimeout.first == timeout.count() ? lastTimeout.second : timeout.count() / 1000.0 / scale_;
      std::lock_guard<std::mutex> g(*mu_);
      reads_->push_back({from, SteadyNow(), timeout.count() / 1000.0, program, last_});
    }
    return r;
  }
  void FlushIn() override { line_->FlushIn(); }
  void FlushOut() override { line_->FlushOut(); }
  bool Gone() const override { return line_->Gone(); }
  std::string DriverNote() const override { return line_->DriverNote(); }

 private:
  std::unique_ptr<SerialLine> line_;
  double scale_;
  std::mutex* mu_;
  std::vector<TimedOutRead>* reads_;
  std::vector<double>* writes_;  // when each write had put its bytes on the line
  std::string last_;

  static std::string Hex(uint8_t b) {
    char h[8];
    std::snprintf(h, sizeof h, "<%02X>", b);
    return h;
  }
};

// (f) A whole update in this process against the virtual instrument, at one time scale, its
// time split within this one run: the instrument at work (line time and its own durations,
// from the simulator), the loader's fixed waits while the instrument had nothing to do, and
// the rest, the loader's own. The loader's own is split again: the reads that ended on their
// timeout while nothing else went on (their budget scales) and the machine's latencies (they
// do not). At the real pace the first grows by one over the scale and the second stays.
struct RunSplit {
  double scale = 0;
  double wall = 0, atWork = 0, waitsIdle = 0, own = 0;  // as measured, scaled
  double late = 0;  // the virtual instrument late on this machine: neither work nor the loader's
  double timedOut = 0;  // of `own`, what the timed-out reads' budgets ran, scaled
  int timedOutReads = 0;
  double realWaits = 0, realTimedOut = 0;  // the same at the real pace, from the program seconds
  struct Budget {
    int reads = 0;
    double real = 0;                    // their cost at the real pace
    std::map<std::string, int> after;  // what the loader wrote before them
  };
  std::map<long, Budget> byBudget;  // by the budget in program ms
  double readBack = 0;  // (g) the chips' read-back, as the run report timed it
  int pagesRead = 0;
  double Latencies() const { return own - timedOut; }
  double RealOwn() const { return Latencies() + realTimedOut; }
  double RealWall() const { return atWork / scale + realWaits + RealOwn(); }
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
  std::mutex readsMu;
  std::vector<TimedOutRead> reads;
  std::vector<double> writes;
  ComPorts com(clock, [&](const std::string& node, std::string* err) -> std::unique_ptr<SerialLine> {
    auto line = OpenSerialLine(node, err);
    if (!line) return nullptr;
    return std::make_unique<TimedLine>(std::move(line), scale, &readsMu, &reads, &writes);
  });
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
  *split = {};
  split->scale = scale;
  split->wall = to - from;
  split->atWork = Length(busy);
  // What of each fixed wait ran while the instrument had nothing to do; at the real pace
  // that share of what the loader asked for.
  Spans waits;
  for (const ProgramSpan& w : clock.WaitSpans()) {
    const std::pair<double, double> span{std::max(w.from, from), std::min(w.to, to)};
    if (span.second <= span.first) continue;
    waits.push_back(span);
    const double idle = span.second - span.first - LengthInside(span, busy);
    split->waitsIdle += idle;
    split->realWaits += w.to > w.from ? idle / (w.to - w.from) * w.seconds : 0;
  }
  // The virtual instrument late: it wrote a byte after the byte's slot on the line had
  // passed (from the simulator), or it woke to the loader's bytes after they were on the
  // line (from the first moment it was at work after each write). A real instrument's UART
  // takes and sends bytes as they come; its lateness here is the machine's scheduling.
  Spans late;
  std::ifstream lateIn(dir + "/inst/late-spans.txt");
  for (double a, b; lateIn >> a >> b;) late.push_back({a, b});
  for (double w : writes) {
    auto next = std::lower_bound(busy.begin(), busy.end(), w,
                                 [](const std::pair<double, double>& m, double t) { return m.second <= t; });
    if (next != busy.end() && next->first > w) late.push_back({w, next->first});
  }
  Spans taken = busy;
  taken.insert(taken.end(), waits.begin(), waits.end());
  taken = Merged(taken);
  for (const auto& span : Clipped(Merged(late), from, to)) split->late += span.second - span.first - LengthInside(span, taken);
  taken.insert(taken.end(), late.begin(), late.end());
  taken = Clipped(Merged(taken), from, to);
  split->own = split->wall - split->atWork - split->waitsIdle - split->late;
  for (const TimedOutRead& r : reads) {
    const std::pair<double, double> span{std::max(r.from, from), std::min(r.to, to)};
    if (span.second <= span.first || r.budget <= 0) continue;
    // What of the read's budget ran while the instrument did nothing and the loader was not
    // in a fixed wait; beyond the budget a read's time is the machine's wake-up latency.
    const double idle = span.second - span.first - LengthInside(span, taken);
    const double scaled = std::min(idle, r.budget);
    if (scaled <= 0) continue;
    const double real = scaled / r.budget * r.programBudget;
    split->timedOut += scaled;
    split->realTimedOut += real;
    ++split->timedOutReads;
    auto& b = split->byBudget[std::lround(r.programBudget * 1000.0)];
    ++b.reads;
    b.real += real;
    ++b.after[r.after];
  }
  std::ifstream report(dir + "/Velmar-report.json");
  const nlohmann::json rep = nlohmann::json::parse(report, nullptr, /*allow_exceptions=*/false);
  if (rep.is_discarded() || !rep.contains("chips") || rep["chips"].empty()) {
    std::fprintf(stderr, "overhead: no chip read back in %s/Velmar-report.json\n", dir.c_str());
    return 1;
  }
  for (const auto& [chip, c] : rep["chips"].items()) {
    if (c.value("read_back", "") != "equal") std::fprintf(stderr, "overhead: the %s read back %s\n", chip.c_str(), c.dump().c_str());
    split->readBack += c.value("seconds", 0.0);
    split->pagesRead += c.value("pages_read", 0);
  }
  return 0;
}

// The reads that ended on their timeout, by their budget at the real pace, the costliest first.
std::string TimedOutByBudget(const RunSplit& r) {
  std::vector<std::pair<double, long>> rows;
  for (const auto& [ms, b] : r.byBudget) rows.push_back({b.real, ms});
  std::sort(rows.rbegin(), rows.rend());
  std::string out;
  char buf[96];
  for (size_t i = 0; i < rows.size() && i < 4; ++i) {
    const RunSplit::Budget& b = r.byBudget.at(rows[i].second);
    std::snprintf(buf, sizeof buf, "%s%ld ms x %d: %.1f s (after", i ? ", " : "", rows[i].second, b.reads, rows[i].first);
    out += buf;
    int named = 0;
    for (const auto& [text, n] : b.after) {
      if (++named > 3) {
        out += " ...";
        break;
      }
      out += (named > 1 ? ", \"" : " \"") + text + "\"" + (n > 1 ? " x" + std::to_string(n) : "");
    }
    out += ")";
  }
  return out.empty() ? "none" : out;
}

// (f) The loader's own time at the real pace, and (g) the chips' read-back, each figure
// measured within one run; two scales give two runs, each its own figure, so that their
// agreement shows the measure's noise.
int OverheadFigure(const std::string& buildDir, const std::string& tmp, const std::string& only) {
  if (!only.empty() && only != "fixed" && only != "status") {
    std::fprintf(stderr, "velmar-bench f: the pacing is fixed or status, not %s\n", only.c_str());
    return 2;
  }
  if (!FullSizeProgram(buildDir, tmp + "/overhead-prog")) return 1;
  // A page read is its three command bytes and 256 bytes back, ten bits each at 115200 baud.
  const double pageLineTime = 259 * 10 / 115200.0;
  // Both pacings of the chips: the protocol's fixed waits (the default) and the chips' own
  // status register.
  for (Pacing pacing : {Pacing::Fixed, Pacing::Status}) {
    const std::string name = PacingName(pacing);
    if (!only.empty() && only != name) continue;
    for (double scale : {0.05, 0.1}) {
      RunSplit r;
      char tag[32];
      std::snprintf(tag, sizeof tag, "%.2f", scale);
      if (Overhead(buildDir, tmp + "/overhead-prog", tmp + "/overhead-" + name + "-" + tag, scale, pacing, &r) != 0)
        return 1;
      std::printf("(f) %s pacing, one whole update (every step) at the real pace scaled by %.2f, %.1f s: the "
                  "instrument at work %.1f s (line time, erases, restarts, chip programming); the loader's fixed waits "
                  "while it had nothing to do %.1f s; the virtual instrument late on this machine %.2f s; beyond "
                  "them, the loader's own %.2f s (%.2f s of it %d reads ending on their timeout)\n",
                  name.c_str(), scale, r.wall, r.atWork, r.waitsIdle, r.late, r.own, r.timedOut, r.timedOutReads);
      std::printf("(f) %s pacing at the real pace (%.1f min), from the run scaled by %.2f: the loader's fixed waits "
                  "while the instrument had nothing to do %.1f s (%.1f %%); beyond them and the instrument's work, the "
                  "loader's own %.1f s = %.2f %% of the run (%.1f s of the machine's latencies, %.1f s of reads ending "
                  "on their timeout; target <= 1 %%)\n",
                  name.c_str(), r.RealWall() / 60.0, scale, r.realWaits, 100.0 * r.realWaits / r.RealWall(),
                  r.RealOwn(), 100.0 * r.RealOwn() / r.RealWall(), r.Latencies(), r.realTimedOut);
      std::printf("(f) %s pacing, from the run scaled by %.2f: the reads ending on their timeout at the real pace, by "
                  "their timeout: %s\n",
                  name.c_str(), scale, TimedOutByBudget(r).c_str());
      // (g) The read-back is line time (scaled) and the machine's latencies for each page (not).
      const double line = r.pagesRead * pageLineTime, latencies = std::max(0.0, r.readBack - scale * line);
      const double real = line + latencies;
      std::printf("(g) %s pacing, from the run scaled by %.2f: the chips' read-back after programming, %d pages, "
                  "%.2f s; at the real pace %.1f s = %.2f %% of the whole update's %.1f min (%.1f s of line time, %.1f "
                  "s of latencies; target <= 3 %%)\n",
                  name.c_str(), scale, r.pagesRead, r.readBack, real, 100.0 * real / r.RealWall(), r.RealWall() / 60.0,
                  line, latencies);
      std::fflush(stdout);
    }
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
  // "velmar-bench f" (with (g), from the same runs; "f fixed" or "f status", one pacing) or
  // "velmar-bench e": that figure alone; "velmar-bench b": the reader and the transfer
  // figures, (a) to (c).
  if (argc > 1 && (std::string(argv[1]) == "f" || std::string(argv[1]) == "g"))
    return OverheadFigure(buildDir, tmp, argc > 2 ? argv[2] : "");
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

  if (OverheadFigure(buildDir, tmp, "") != 0) return 1;
  if (StationFigure(buildDir, tmp) != 0) return 1;
  std::filesystem::remove_all(tmp);
  return 0;
}
