// What the protocol code sees of one instrument's run: its line, a sink for the log, and an
// observer for what the technician sees. Nothing of the loader, its panels or its state:
// the owner (the update, a station's lane, a test) decides what to show and record.
#pragma once

#include <atomic>
#include <string>

#include "platform/clock.h"
#include "platform/serial.h"

namespace velmar {

// Where every command and answer is written: the technician's record of the run.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(const std::string& text) = 0;
};

class LinkObserver {
 public:
  virtual ~LinkObserver() = default;
  // Text for the status box.
  virtual void Status(const std::string& text) = 0;
  // A command's whole answer, its prompt included: the owner shows it or not.
  virtual void Answer(const std::string& text) = 0;
  // A command and what came back, for the run's record ("" before the answer).
  virtual void Exchange(const std::string& command, const std::string& answer) = 0;
  // Why an exchange failed, in words, for the run's record.
  virtual void Problem(const std::string& why) = 0;
};

// One instrument's line: the port number it answers on (0 none yet; set by the thread that
// finds it, read by the worker's).
struct LinkContext {
  ComPorts& com;
  Clock& clock;
  LogSink& log;
  LinkObserver& observer;
  std::atomic<int>& port;
};

}  // namespace velmar
