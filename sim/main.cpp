// velmar-sim: a virtual Velmar behind a pseudo-terminal.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "demo.h"
#include "instrument.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

const char kUsage[] =
    "usage: velmar-sim --state DIR [options]\n"
    "       velmar-sim --make-demo DIR [--full-size]\n"
    "  --state DIR         state folder (a fresh folder is a factory instrument)\n"
    "  --link PATH         symlink to the loader's side of the pseudo-terminal\n"
    "  --control PATH      Unix socket for keys and faults (see sim/README.md)\n"
    "  --end-with-parent   end (saving the state) when the process that started it ends\n"
    "  --baud N            pace both directions at N baud (10 bits a byte)\n"
    "  --latency-ms N      hold every answer back N ms, as a USB adapter's latency timer\n"
    "  --no-dollar         prompt without the closing '$'\n"
    "  --nul-every N       put a NUL into the output every N bytes\n"
    "  --serial N          serial number of a fresh instrument (0: unreadable)\n"
    "  --hardware 6|7      hardware version of a fresh instrument\n"
    "  --erase-time S      partition erase time (program seconds)\n"
    "  --boot-time S       restart time\n"
    "  --chip-erase-time S / --chip-page-time S\n"
    "  --please-wait       m16lsh asks for a pause\n"
    "  --real-durations    the real instrument's restarts, erases and 115200 baud line\n"
    "  --fault NAME[=ARG]  inject a fault (repeatable)\n"
    "  --fault-on 'PREFIX|NAME[=ARG]'  the fault comes on with the first shell command\n"
    "                      starting with PREFIX (repeatable; NAME pull pulls the cable)\n";

struct Line {
  int master = -1;
  int slave = -1;
  int baud = 0;
  double scale = 1.0;
  int noiseEvery = 0;
  long noiseCount = 0;
  std::deque<uint8_t> out;
  double nextOut = 0;
  // Answers held back as a USB adapter's latency timer holds them (real milliseconds).
  double latency = 0;
  std::deque<std::pair<double, std::string>> held;
  // A byte read from the loader and the window in which it reached the line: after the
  // last moment the line was seen empty, no later than the read (paced: one byte time apart).
  struct Arrival {
    double earliest, latest;
    uint8_t byte;
  };
  std::deque<Arrival> in;
  double quietAt = 0;  // the last read that left the line empty
  double lastInEarliest = 0, lastIn = 0;
  std::ofstream rx, tx;

  double ByteTime() const { return baud > 0 ? 10.0 / baud * scale : 0.0; }  // program time, scaled
  uint8_t Noise(uint8_t b) {
    if (noiseEvery > 0 && ++noiseCount % noiseEvery == 0) return static_cast<uint8_t>(b ^ 0x10);
    return b;
  }
};

struct Timer {
  double at;
  std::function<void()> fn;
};

}  // namespace

int main(int argc, char** argv) {
  sim::Options opt;
  std::string link, control, demo;
  pid_t parent = 0;  // --end-with-parent: the process whose end ends the simulator
  bool fullSize = false;
  Line line;
  const char* env = getenv("VELMAR_TIME_SCALE");
  if (env && atof(env) > 0) opt.scale = atof(env);
  // The loader's timeouts are lengthened by the same slack: what judges the loader stalled
  // must wait as long as the loader waits for the instrument.
  const char* slack = getenv("VELMAR_TIMEOUT_SLACK");
  if (slack && atof(slack) >= 1.0 && atof(slack) <= 1000.0) opt.slack = atof(slack);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "velmar-sim: " << a << " needs a value\n" << kUsage;
        exit(2);
      }
      return argv[++i];
    };
    if (a == "--state") opt.stateDir = next();
    else if (a == "--link") link = next();
    else if (a == "--control") control = next();
    else if (a == "--end-with-parent") parent = getppid();
    else if (a == "--baud") line.baud = std::stoi(next());
    else if (a == "--latency-ms") line.latency = std::stod(next()) / 1000.0;
    else if (a == "--no-dollar") opt.promptDollar = false;
    else if (a == "--nul-every") opt.nulEvery = std::stoi(next());
    else if (a == "--serial") opt.serial = std::stoi(next());
    else if (a == "--hardware") opt.hardware = std::stoi(next());
    else if (a == "--erase-time") opt.eraseSeconds = std::stod(next());
    else if (a == "--boot-time") opt.bootSeconds = std::stod(next());
    else if (a == "--chip-erase-time") opt.chipTiming.eraseSeconds = std::stod(next());
    else if (a == "--chip-page-time") opt.chipTiming.pageSeconds = std::stod(next());
    else if (a == "--please-wait") opt.pleaseWait = true;
    else if (a == "--real-durations") {
      // The real instrument's pace: restarts, partition erases, the line at 115200 baud.
      opt.bootSeconds = 12.0;
      opt.eraseSecondsOf = {{"/dev/hd/hdd", 120.0}, {"/dev/hd/hdc", 40.0}, {"/dev/hd/hdb", 10.0}};
      opt.chipTiming.eraseSeconds = 2.0;
      if (line.baud == 0) line.baud = 115200;
    }
    else if (a == "--make-demo") demo = next();
    else if (a == "--full-size") fullSize = true;
    else if (a == "--fault-on") {
      std::string f = next();
      size_t bar = f.find('|');
      if (bar == std::string::npos) {
        std::cerr << "velmar-sim: --fault-on wants PREFIX|NAME[=ARG]\n";
        return 2;
      }
      opt.faultsOn.push_back({f.substr(0, bar), f.substr(bar + 1)});
    } else if (a == "--fault") {
      std::string f = next();
      size_t eq = f.find('=');
      opt.faults[f.substr(0, eq)] = eq == std::string::npos ? "" : f.substr(eq + 1);
    } else if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else {
      std::cerr << "velmar-sim: unknown option " << a << "\n" << kUsage;
      return 2;
    }
  }
  if (!demo.empty()) {
    std::string err = sim::WriteDemo(demo, fullSize);
    if (!err.empty()) {
      std::cerr << "velmar-sim: " << err << "\n";
      return 1;
    }
    std::cout << "demo firmware written to " << demo << "/version\n";
    return 0;
  }
  if (opt.stateDir.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  if (opt.faults.count("noise")) line.noiseEvery = std::stoi(opt.faults["noise"]);
  line.scale = opt.scale;

  line.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (line.master < 0 || grantpt(line.master) != 0 || unlockpt(line.master) != 0) {
    std::perror("velmar-sim: pseudo-terminal");
    return 1;
  }
  std::string slavePath = ptsname(line.master);
  // Our own handle on the loader's side keeps the line up while the loader reopens it.
  line.slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
  termios t{};
  tcgetattr(line.slave, &t);
  cfmakeraw(&t);
  tcsetattr(line.slave, TCSANOW, &t);
  fcntl(line.master, F_SETFL, O_NONBLOCK);

  std::multimap<double, std::function<void()>> timers;
  bool pulled = false;
  // Spans of steady-clock seconds, for benchmarks. Intervals come nearly in order; overlaps
  // count once.
  using Spans = std::vector<std::pair<double, double>>;
  auto addSpan = [](Spans& spans, double from, double to) {
    if (to <= from) return;
    if (!spans.empty() && from <= spans.back().second + 1e-6) {
      spans.back().second = std::max(spans.back().second, to);
      return;
    }
    spans.push_back({from, to});
  };
  // The time the instrument is at work: the line carrying a byte either way, or one of its
  // own durations running (erases, restarts, a chip programming). What is left of a run is
  // time it waits for the loader.
  Spans busySpans;
  auto busy = [&](double from, double to) { addSpan(busySpans, from, to); };
  // When the virtual instrument was late by its own clock (a byte written after its slot on
  // the line had passed): the machine's scheduling, which a real instrument does not have.
  Spans lateSpans;
  // The moment the instrument acts at: a timer's due time while it runs, the arrival of the
  // byte it takes in, else now. Woken late, it acts on its own schedule, not the wake's:
  // its durations and answers do not grow by the machine's delays.
  double moment = -1;
  auto at = [&] { return moment >= 0 ? moment : Now(); };
  // Bytes sent into an empty line take their first slot at the moment they were sent.
  auto queue = [&](const std::string& bytes, double when) {
    if (line.out.empty()) line.nextOut = std::max(line.nextOut, when);
    for (char c : bytes) line.out.push_back(static_cast<uint8_t>(c));
  };
  sim::Host host;
  // The instrument's own now is its moment, so that what it schedules from now (a late
  // status answer at the chip's ready time) lands where it means, not a delay past the wake.
  host.now = at;
  host.busy = busy;
  host.after = [&](double s, std::function<void()> fn) {
    const double from = at();
    busy(from, from + s * opt.scale);
    timers.emplace(from + s * opt.scale, std::move(fn));
  };
  host.patient = [&](double s, std::function<void()> fn) {
    constexpr double kSchedulingNoise = 0.25;  // seconds of real time
    timers.emplace(Now() + std::max(s * opt.scale, std::min(s, kSchedulingNoise)) * opt.slack, std::move(fn));
  };
  host.send = [&](const std::string& bytes) {
    if (pulled) return;
    if (line.latency > 0) {
      line.held.push_back({at() + line.latency, bytes});
      return;
    }
    queue(bytes, at());
  };
  host.pullCable = [&] { pulled = true; };

  mkdir(opt.stateDir.c_str(), 0755);  // before the transcripts open; the instrument fills it
  line.rx.open(opt.stateDir + "/rx.bin", std::ios::binary | std::ios::app);
  line.tx.open(opt.stateDir + "/tx.bin", std::ios::binary | std::ios::app);
  sim::Instrument inst(opt, host);

  if (!link.empty()) {
    unlink(link.c_str());
    if (symlink(slavePath.c_str(), link.c_str()) != 0) {
      std::perror("velmar-sim: --link");
      return 1;
    }
  }
  int listenFd = -1;
  if (!control.empty()) {
    listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, control.c_str(), sizeof sa.sun_path - 1);
    unlink(control.c_str());
    if (bind(listenFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(listenFd, 4) != 0) {
      std::perror("velmar-sim: --control");
      return 1;
    }
  }
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  signal(SIGPIPE, SIG_IGN);
  std::cout << "pty: " << slavePath << std::endl;

  struct Client {
    int fd;
    std::string buf;
  };
  std::vector<Client> clients;
  std::vector<int> afterOutput;  // control clients waiting for the line to drain
  auto reply = [](int fd, const std::string& text) {
    std::string l = text + "\n";
    ssize_t n = write(fd, l.data(), l.size());
    (void)n;
  };
  auto handleControl = [&](int fd, const std::string& cmd) {
    std::istringstream in(cmd);
    std::string verb, arg;
    in >> verb >> arg;
    if (verb == "keys" && (arg == "3" || arg == "4")) {
      // Answered once the restart's prompt has gone out on the line.
      inst.PressKeys(std::stoi(arg), [fd, &afterOutput] { afterOutput.push_back(fd); });
    } else if (verb == "fault-on") {
      // The prefix may hold blanks: everything after the verb.
      std::string rest = cmd.size() > 9 ? cmd.substr(9) : "";
      size_t bar = rest.find('|');
      if (bar == std::string::npos) {
        reply(fd, "error: fault-on wants PREFIX|NAME[=ARG]");
      } else {
        inst.FaultOn(rest.substr(0, bar), rest.substr(bar + 1));
        reply(fd, "ok");
      }
    } else if (verb == "fault") {
      size_t eq = arg.find('=');
      inst.SetFault(arg.substr(0, eq), eq == std::string::npos ? "" : arg.substr(eq + 1));
      reply(fd, "ok");
    } else if (verb == "clear") {
      inst.ClearFault(arg);
      reply(fd, "ok");
    } else if (verb == "pull") {
      pulled = true;
      reply(fd, "ok");
    } else if (verb == "save") {
      inst.SaveState();
      reply(fd, "ok");
    } else if (verb == "quit") {
      g_stop = 1;
      reply(fd, "ok");
    } else {
      reply(fd, "error: unknown command '" + verb + "'");
    }
  };

  // Takes in what the loader has written so far, with the window in which each byte came.
  auto readLine = [&] {
    uint8_t buf[4096];
    for (;;) {
      double before = Now();
      ssize_t n = read(line.master, buf, sizeof buf);
      if (n <= 0) {
        line.quietAt = before;
        return;
      }
      double now = Now();
      for (ssize_t i = 0; i < n; ++i) {
        double earliest = line.quietAt, latest = now;
        if (line.baud) {
          earliest = std::max(earliest, line.lastInEarliest + line.ByteTime());
          latest = std::max(latest, line.lastIn + line.ByteTime());
        }
        line.lastInEarliest = earliest;
        line.lastIn = latest;
        busy(latest - line.ByteTime(), latest);
        line.in.push_back({earliest, latest, line.Noise(buf[i])});
      }
      line.rx.write(reinterpret_cast<char*>(buf), n);
      line.rx.flush();
      if (n < static_cast<ssize_t>(sizeof buf)) {
        line.quietAt = before;  // what this read left behind came after it began
        return;
      }
    }
  };
  line.quietAt = Now();

  while (!g_stop) {
    if (pulled) break;
    // Input is read before any timer runs, and a byte that may have come before a timer
    // was due goes first: a simulator scheduled late must not time out on a loader that
    // was on time.
    readLine();
    double now = Now();
    for (;;) {
      bool input = !line.in.empty() && line.in.front().latest <= now;
      bool timer = !timers.empty() && timers.begin()->first <= now;
      if (input && (!timer || line.in.front().earliest <= timers.begin()->first)) {
        Line::Arrival a = line.in.front();
        line.in.pop_front();
        moment = a.latest;
        inst.OnByte(a.byte, a.earliest, a.latest);
        moment = -1;
      } else if (timer) {
        moment = timers.begin()->first;
        auto fn = std::move(timers.begin()->second);
        timers.erase(timers.begin());
        fn();
        moment = -1;
      } else {
        break;
      }
      if (pulled) break;
    }
    if (pulled) break;
    while (!line.held.empty() && line.held.front().first <= Now()) {
      queue(line.held.front().second, line.held.front().first);
      line.held.pop_front();
    }
    // Output, paced or not. Paced, the bytes go back to back, each in its slot: woken late,
    // the simulator writes every byte whose slot has begun, as the UART would have sent
    // them, and the line keeps its schedule instead of adding each delay to the next byte.
    while (!line.out.empty() && (line.baud == 0 || line.nextOut <= now)) {
      size_t n = line.out.size();
      if (line.baud) n = std::min(n, 1 + static_cast<size_t>((now - line.nextOut) / line.ByteTime()));
      std::string chunk(line.out.begin(), line.out.begin() + static_cast<long>(n));
      ssize_t w = write(line.master, chunk.data(), chunk.size());
      if (w <= 0) break;
      line.tx.write(chunk.data(), w);
      line.out.erase(line.out.begin(), line.out.begin() + w);
      if (line.baud) {
        const double from = line.nextOut, to = from + line.ByteTime() * static_cast<double>(w);
        busy(from, to);
        addSpan(lateSpans, to, Now());  // the last byte came out after its slot had passed
        line.nextOut = to;
      }
    }
    line.tx.flush();
    if (line.out.empty()) {
      for (int fd : afterOutput) reply(fd, "ok");
      afterOutput.clear();
    }

    double wake = now + 0.5;
    if (!timers.empty()) wake = std::min(wake, timers.begin()->first);
    if (!line.in.empty()) wake = std::min(wake, line.in.front().latest);
    if (!line.out.empty() && line.baud) wake = std::min(wake, line.nextOut);
    if (!line.held.empty()) wake = std::min(wake, line.held.front().first);
    // To the microsecond: a byte's arrival at the line's pace is its own moment, and a wake
    // rounded up to the next millisecond would add to every answer the loader waits for.
    const double left = std::max(0.0, wake - Now());
    timespec timeout{static_cast<time_t>(left), static_cast<long>((left - std::floor(left)) * 1e9)};

    std::vector<pollfd> fds;
    fds.push_back({line.master, static_cast<short>(POLLIN | (line.out.empty() ? 0 : POLLOUT)), 0});
    if (listenFd >= 0) fds.push_back({listenFd, POLLIN, 0});
    for (auto& c : clients) fds.push_back({c.fd, POLLIN, 0});
    if (ppoll(fds.data(), fds.size(), &timeout, nullptr) < 0 && errno != EINTR) break;
    // A loader that was killed leaves no instrument behind: the loop wakes at least twice a second.
    if (parent > 0 && getppid() != parent) g_stop = 1;

    if (fds[0].revents & POLLIN) readLine();
    size_t k = 1;
    if (listenFd >= 0) {
      if (fds[1].revents & POLLIN) {
        int c = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) clients.push_back({c, ""});
      }
      k = 2;
    }
    for (size_t i = 0; k + i < fds.size(); ++i) {
      if (!(fds[k + i].revents & (POLLIN | POLLHUP))) continue;
      Client& c = clients[i];
      char buf[256];
      ssize_t n = read(c.fd, buf, sizeof buf);
      if (n <= 0) {
        close(c.fd);
        c.fd = -1;
        continue;
      }
      c.buf.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = c.buf.find('\n')) != std::string::npos) {
        std::string cmd = c.buf.substr(0, nl);
        c.buf.erase(0, nl + 1);
        handleControl(c.fd, cmd);
      }
    }
    clients.erase(std::remove_if(clients.begin(), clients.end(), [](const Client& c) { return c.fd < 0; }),
                  clients.end());
  }
  inst.SaveState();
  // For benchmarks: when the instrument was at work, in steady-clock seconds (the loader's
  // clock too), one span a line.
  {
    std::ofstream spans(opt.stateDir + "/busy-spans.txt");
    spans.precision(17);
    for (const auto& [from, to] : busySpans) spans << from << ' ' << to << '\n';
    std::ofstream lateFile(opt.stateDir + "/late-spans.txt");
    lateFile.precision(17);
    for (const auto& [from, to] : lateSpans) lateFile << from << ' ' << to << '\n';
  }
  // Cable pulled or stopped: the loader's side of the line goes away.
  close(line.slave);
  close(line.master);
  for (auto& c : clients) close(c.fd);
  if (!link.empty()) unlink(link.c_str());
  if (!control.empty()) unlink(control.c_str());
  return 0;
}
