// A serial line that answers from a script, for answers the instrument never gives.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/loader.h"
#include "platform/serial.h"
#include "support/loader_fixture.h"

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

// A loader whose open port is a scripted line: no sleeping, answers the instrument never gives.
class ScriptedLoader : public ::testing::Test {
 protected:
  ScriptedLoader() : panels(clock), line(std::make_shared<ScriptedLine>()), com(clock, ScriptedOpener(line)), devices({}) {
    Services s{panels, com, devices, clock, runner};
    loader = std::make_unique<Loader>(s);
    loader->st.panel1 = panels.LoadPanel(kResMainPanel);
    loader->st.portCom = com.NumberFor("scripted");
    com.OpenComConfig(loader->st.portCom);
  }
  FakeClock clock;
  RecordingPanels panels;
  std::shared_ptr<ScriptedLine> line;
  ComPorts com;
  FixedDeviceLister devices;
  FakeRunner runner;
  std::unique_ptr<Loader> loader;
};

}  // namespace velmar::test
