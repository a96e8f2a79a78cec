// The protocol code's own view of a scripted line: the line, a log kept as text and an
// observer that keeps what the technician would be shown. No loader, no panels.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "link/context.h"
#include "support/loader_fixture.h"
#include "support/scripted_serial.h"

namespace velmar::test {

class TextLog : public LogSink {
 public:
  void Write(const std::string& text) override { this->text += text; }
  std::string text;
};

class SeenByTechnician : public LinkObserver {
 public:
  void Status(const std::string& text) override { status += text; }
  void Answer(const std::string& text) override { answers.push_back(text); }
  void Exchange(const std::string& command, const std::string& answer) override {
    exchanges.push_back({command, answer});
  }
  void Problem(const std::string& why) override { problems.push_back(why); }
  std::string status;
  std::vector<std::string> answers;
  std::vector<std::pair<std::string, std::string>> exchanges;
  std::vector<std::string> problems;
};

class ScriptedLink : public ::testing::Test {
 protected:
  ScriptedLink() : line(std::make_shared<ScriptedLine>()), com(clock, ScriptedOpener(line)) {
    port = com.NumberFor("scripted");
    com.OpenComConfig(port);
  }
  FakeClock clock;
  std::shared_ptr<ScriptedLine> line;
  ComPorts com;
  std::atomic<int> port{0};
  TextLog log;
  SeenByTechnician seen;
  LinkContext link{com, clock, log, seen, port};
};

}  // namespace velmar::test
