// termios backend for USB serial adapters and pseudo-terminals.
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/devices.h"
#include "platform/serial.h"

namespace velmar {
namespace {

class TtySource : public ByteSource {
 public:
  explicit TtySource(int fd) : fd_(fd) {}
  ~TtySource() override {
    ioctl(fd_, TIOCNXCL);
    flock(fd_, LOCK_UN);
    close(fd_);
  }

  int Write(const uint8_t* data, int count) override {
    int done = 0;
    while (done < count) {
      ssize_t n = ::write(fd_, data + done, count - done);
      if (n > 0) {
        done += static_cast<int>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, 1000) > 0 && !(p.revents & (POLLERR | POLLHUP))) continue;
      }
      return done > 0 ? done : -1;
    }
    return done;
  }

  int ReadSome(uint8_t* buf, int capacity, int waitMs) override {
    Deadline deadline(std::chrono::steady_clock::now(), std::chrono::milliseconds(waitMs));
    for (;;) {
      int wait = deadline.RemainingMs(std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      int r = poll(&p, 1, wait);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return -1;
      if (r == 0) {
        if (wait == 0) return 0;
        continue;  // woken early: wait out the rest
      }
      ssize_t n = ::read(fd_, buf, static_cast<size_t>(capacity));
      if (n > 0) return static_cast<int>(n);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (wait == 0) return 0;
        continue;
      }
      return -1;  // EOF or EIO: the other end went away
    }
  }

  void DropInput() override {
    tcflush(fd_, TCIFLUSH);
    // A pty has no real input queue to flush; drain what is already there.
    uint8_t chunk[4096];
    while (::read(fd_, chunk, sizeof chunk) > 0) {
    }
  }
  void DropOutput() override { tcflush(fd_, TCOFLUSH); }

 private:
  int fd_;
};

// A port that is not there. An adapter reseated while a program still held its tty comes
// back under another name (ttyUSB0, then ttyUSB1): the cable is plugged in, so the adapters
// present are named rather than the technician sent to look at the cable.
std::string WhereTheAdaptersAre(const std::string& path) {
  std::string velmar, all;
  for (const UsbSerialDevice& d : MakeDeviceLister()->List()) {
    if (d.node == path) continue;
    all += (all.empty() ? "" : ", ") + d.node + " (\"" + d.description + "\"" +
           (d.busPath.empty() ? "" : ", USB " + d.busPath) + ")";
    if (velmar.empty() && d.description.find("Velmar") != std::string::npos) velmar = d.node;
  }
  if (!velmar.empty())
    return " (the Velmar's adapter is now " + velmar + ": run again with --port " + velmar + ", or without --port)";
  if (!all.empty()) return " (USB serial adapters present: " + all + ")";
  return " (is the instrument plugged in and switched on?)";
}

std::string Explain(const std::string& path, int err) {
  std::string m = "cannot open " + path + ": " + std::strerror(err);
  if (err == EACCES || err == EPERM)
    m += " (add your user to the 'dialout' group: sudo usermod -aG dialout $USER, then log in again)";
  else if (err == ENOENT || err == ENODEV || err == ENXIO)
    m += WhereTheAdaptersAre(path);
  else if (err == EBUSY || err == EWOULDBLOCK)
    m += " (another program holds the port; close it and try again)";
  return m;
}

// The adapter's latency timer in milliseconds, where the FTDI driver shows it in sysfs;
// -1 for a device without one (a pseudo-terminal, another driver).
int LatencyTimerMs(const std::string& path) {
  char real[PATH_MAX];
  if (!realpath(path.c_str(), real)) return -1;
  std::string name = real;
  name = name.substr(name.rfind('/') + 1);
  std::ifstream in("/sys/class/tty/" + name + "/device/latency_timer");
  int ms = -1;
  if (!(in >> ms)) return -1;
  return ms;
}

// Asks the FTDI driver for its low-latency mode (latency timer 16 ms -> 1 ms): XMODEM waits
// for every block's ACK, which the adapter would otherwise hold back. Best effort: the line
// works all the same. Says what the driver made of it, for the log: a run at 16 ms is
// about 15 % slower, and a service center must be able to tell. A pseudo-terminal has no
// serial driver: nothing to tell.
std::string AskLowLatency(int fd, const std::string& path) {
  serial_struct ss{};
  if (ioctl(fd, TIOCGSERIAL, &ss) != 0) return {};
  ss.flags |= ASYNC_LOW_LATENCY;
  std::string refusal;
  if (ioctl(fd, TIOCSSERIAL, &ss) != 0) refusal = std::strerror(errno);
  serial_struct back{};
  if (refusal.empty() && (ioctl(fd, TIOCGSERIAL, &back) != 0 || !(back.flags & ASYNC_LOW_LATENCY)))
    refusal = "the flag did not stay set";
  const int timer = LatencyTimerMs(path);
  std::string note = "serial driver: low-latency mode ";
  note += refusal.empty() ? "taken" : "not taken (" + refusal + ")";
  note += timer < 0 ? ", no latency timer shown" : ", latency timer " + std::to_string(timer) + " ms";
  return note;
}

}  // namespace

std::unique_ptr<SerialLine> OpenSerialLine(const std::string& path, std::string* error) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = Explain(path, errno);
    return nullptr;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
    int e = errno == EWOULDBLOCK ? EBUSY : errno;
    close(fd);
    if (error) *error = Explain(path, e);
    return nullptr;
  }
  // Exclusive from now on; but a program that opened the port before would read the
  // instrument's answers: name it and send nothing.
  if (std::vector<PortHolder> others = OtherPortHolders(path); !others.empty()) {
    close(fd);
    if (error) {
      std::string who, pids;
      for (const PortHolder& h : others) {
        who += (who.empty() ? "" : ", ") + h.program + " (PID " + std::to_string(h.pid) + ")";
        pids += " " + std::to_string(h.pid);
      }
      *error = "cannot open " + path + ": held by " + who +
               "; close that program (or end it: kill" + pids + ") and try again";
    }
    return nullptr;
  }
  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    int e = errno;
    close(fd);
    if (error) *error = Explain(path, e) + " (not a serial device)";
    return nullptr;
  }
  cfmakeraw(&t);
  t.c_cflag &= ~(PARENB | CSTOPB | CSIZE | CRTSCTS | HUPCL);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, B115200);
  cfsetospeed(&t, B115200);
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    int e = errno;
    close(fd);
    if (error) *error = Explain(path, e);
    return nullptr;
  }
  const std::string note = AskLowLatency(fd, path);
  auto line = std::make_unique<BufferedLine>(std::make_unique<TtySource>(fd));
  line->SetDriverNote(note);
  return line;
}

}  // namespace velmar
