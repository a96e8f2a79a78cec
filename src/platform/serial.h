// Serial line services: one open line, and the port table the loader addresses by number.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace velmar {

// How a read ended: it got what it asked for (the count or the stop byte), its time ran
// out, or the line failed (cable pulled, adapter removed, port closed).
enum class LineStatus { Done, TimedOut, Gone };

struct LineRead {
  int count = 0;  // bytes stored, whatever the status
  LineStatus status = LineStatus::Done;
};

// One open serial line. Every read is given its own timeout; nothing carries over from one
// call to the next but the bytes read ahead.
class SerialLine {
 public:
  virtual ~SerialLine() = default;
  // Returns bytes written, or -1 when the line is gone.
  virtual int Write(const uint8_t* data, int count) = 0;
  // Reads at most `count` bytes; stops after `stop` (0..255, not stored) when stop >= 0.
  virtual LineRead Read(uint8_t* buf, int count, int stop, std::chrono::milliseconds timeout) = 0;
  virtual void FlushIn() = 0;
  virtual void FlushOut() = 0;
  // True once a read or a write found the line failed: it never comes back.
  virtual bool Gone() const = 0;
  // What opening the line told of the driver, for the log (whether it took the low-latency
  // mode); empty when there is nothing to tell, as for a pseudo-terminal.
  virtual std::string DriverNote() const { return {}; }
};

// What each OS gives the line: bytes as they come, and nothing about counts, stop bytes or
// deadlines, which BufferedLine keeps once for every system.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Waits up to `waitMs` (0: only looks) for input and stores what came, at most `capacity`.
  // Returns the bytes stored; 0 only once the wait is over with nothing come; -1 when the
  // line is gone (cable pulled, port closed by the OS).
  virtual int ReadSome(uint8_t* buf, int capacity, int waitMs) = 0;
  // Returns bytes written, or -1 when the line is gone.
  virtual int Write(const uint8_t* data, int count) = 0;
  virtual void DropInput() = 0;
  virtual void DropOutput() = 0;
};

// The line over a byte source: bytes read ahead of the stop byte wait for the next read.
class BufferedLine : public SerialLine {
 public:
  explicit BufferedLine(std::unique_ptr<ByteSource> source) : source_(std::move(source)) {}
  int Write(const uint8_t* data, int count) override;
  LineRead Read(uint8_t* buf, int count, int stop, std::chrono::milliseconds timeout) override;
  void FlushIn() override;
  void FlushOut() override { source_->DropOutput(); }
  bool Gone() const override { return dead_; }
  std::string DriverNote() const override { return driver_note_; }
  void SetDriverNote(std::string note) { driver_note_ = std::move(note); }

 private:
  std::unique_ptr<ByteSource> source_;
  std::string driver_note_;
  std::vector<uint8_t> pending_;
  size_t head_ = 0;
  bool dead_ = false;
};

// Another process with the port open, of those the user may see (not root's).
struct PortHolder {
  std::string program;
  long pid = 0;
};
// Who else holds `node`: a terminal left open reads the instrument's answers before the
// loader does. The far end of a pseudo-terminal (the virtual instrument) is not one.
// Windows opens a port for one program only, so there it is always empty.
std::vector<PortHolder> OtherPortHolders(const std::string& node);
// What may use the port unseen, with the fix (a modem manager probing new serial ports
// whose processes belong to root); empty when nothing is known to.
std::string PortNote(const std::string& node);

// Opens a serial device (a tty or pseudo-terminal on Linux, COMn on Windows) at 115200 8N1,
// raw, no flow control, exclusive, and only when no other process holds it. On failure
// returns null and a message that names the cause and the fix.
std::unique_ptr<SerialLine> OpenSerialLine(const std::string& path, std::string* error);

// The loader's view of serial ports: numbered like COM ports, timeouts given in program
// seconds with each read and scaled by the clock.
class ComPorts {
 public:
  using Opener = std::function<std::unique_ptr<SerialLine>(const std::string&, std::string*)>;
  explicit ComPorts(Clock& clock, Opener opener = &OpenSerialLine) : clock_(clock), opener_(std::move(opener)) {}

  // Number (>0) that stands for a device node, stable for the life of the program.
  int NumberFor(const std::string& node);
  std::string NodeOf(int port) const;

  int OpenComConfig(int port);  // 0 when open, negative otherwise
  void CloseCom(int port);
  // Bytes written, or -1 when the port is not open or the line is gone.
  int ComWrt(int port, const uint8_t* data, int count);
  int ComWrt(int port, const std::string& text);
  int ComWrtByte(int port, int byte);  // the byte, or -1
  LineRead ComRd(int port, uint8_t* buf, int count, double seconds);
  LineRead ComRdTerm(int port, uint8_t* buf, int count, int stop, double seconds);
  // The same with a real-time budget already scaled: for a read whose several calls share
  // one deadline.
  LineRead ComRdTermWithin(int port, uint8_t* buf, int count, int stop, std::chrono::milliseconds budget);
  // The next byte (0..255), or -1 when none came in time or the line is gone.
  int ComRdByte(int port, double seconds);
  void FlushInQ(int port);
  void FlushOutQ(int port);
  // True when the port is not open or its line was found failed (cable pulled).
  bool Gone(int port) const;
  const std::string& LastOpenError() const { return open_error_; }
  // The driver's note of the line last opened (SerialLine::DriverNote).
  std::string DriverNote(int port) const;

 private:
  SerialLine* Find(int port) const;
  LineRead Read(int port, uint8_t* buf, int count, int stop, std::chrono::milliseconds budget);

  Clock& clock_;
  Opener opener_;
  mutable std::mutex mu_;  // guards the tables, not the line traffic
  std::map<int, std::string> nodes_;
  std::map<int, std::unique_ptr<SerialLine>> open_;
  std::string open_error_;
};

}  // namespace velmar
