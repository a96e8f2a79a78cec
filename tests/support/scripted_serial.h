// A serial line that answers from a script, for answers the instrument never gives.
// Free of the test framework, so the fuzz targets drive the same line.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/serial.h"

namespace velmar::test {

class ScriptedLine : public SerialLine {
 public:
  // Called with every write; typically queues the instrument's answer.
  std::function<void(const std::string& written)> onWrite;
  std::string written;
  std::deque<uint8_t> input;
  bool dead = false;

  void Queue(const std::string& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }
  int writes = 0;
  int Write(const uint8_t* data, int count) override {
    ++writes;
    if (dead) return -1;
    std::string chunk(reinterpret_cast<const char*>(data), static_cast<size_t>(count));
    written += chunk;
    if (onWrite) onWrite(chunk);
    return count;
  }
  int Read(uint8_t* buf, int count, int stop, std::chrono::milliseconds, int* status) override {
    int got = 0;
    *status = 0;
    while (got < count) {
      if (input.empty()) {
        *status = dead ? kRs232IoErr : kRs232TimeoutErr;  // no waiting: time "runs out" at once
        return got;
      }
      uint8_t b = input.front();
      input.pop_front();
      if (stop >= 0 && b == stop) return got;
      buf[got++] = b;
    }
    return got;
  }
  void FlushIn() override { input.clear(); }
  void FlushOut() override {}
};

// Hands out one shared scripted line as the port.
inline ComPorts::Opener ScriptedOpener(std::shared_ptr<ScriptedLine> line) {
  return [line](const std::string&, std::string*) -> std::unique_ptr<SerialLine> {
    struct Handle : SerialLine {
      std::shared_ptr<ScriptedLine> l;
      int Write(const uint8_t* d, int n) override { return l->Write(d, n); }
      int Read(uint8_t* b, int n, int s, std::chrono::milliseconds t, int* st) override { return l->Read(b, n, s, t, st); }
      void FlushIn() override { l->FlushIn(); }
      void FlushOut() override {}
    };
    auto h = std::make_unique<Handle>();
    h->l = line;
    return h;
  };
}

}  // namespace velmar::test
