// A serial line that answers from a script, for answers the instrument never gives.
// Free of the test framework, so the fuzz targets drive the same line.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/serial.h"

namespace velmar::test {

// The instrument's side of the line as a byte source: the read loop over it is the one the
// real ports use. Nothing ever comes while the loader waits, so an empty script is a timeout
// at once, without sleeping.
class ScriptedLine : public ByteSource {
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
  int ReadSome(uint8_t* buf, int capacity, int) override {
    if (input.empty()) return dead ? -1 : 0;
    int n = 0;
    while (n < capacity && !input.empty()) {
      buf[n++] = input.front();
      input.pop_front();
    }
    return n;
  }
  void DropInput() override { input.clear(); }
  void DropOutput() override {}
};

// Hands out one shared scripted line as the port.
inline ComPorts::Opener ScriptedOpener(std::shared_ptr<ScriptedLine> line) {
  return [line](const std::string&, std::string*) -> std::unique_ptr<SerialLine> {
    struct Handle : ByteSource {
      std::shared_ptr<ScriptedLine> l;
      int ReadSome(uint8_t* b, int n, int w) override { return l->ReadSome(b, n, w); }
      int Write(const uint8_t* d, int n) override { return l->Write(d, n); }
      void DropInput() override { l->DropInput(); }
      void DropOutput() override {}
    };
    auto h = std::make_unique<Handle>();
    h->l = line;
    return std::make_unique<BufferedLine>(std::move(h));
  };
}

}  // namespace velmar::test
