// Keeps the PC awake while a run writes to the instrument: a laptop that sleeps half-way
// leaves the instrument half-updated.
#pragma once

#include <memory>
#include <string>

namespace velmar {

class SleepGuard {
 public:
  virtual ~SleepGuard() = default;
  // Asks the system not to sleep until Release; false with `why` when it cannot (the run
  // goes on all the same). A second Hold while held keeps the one hold.
  virtual bool Hold(const std::string& reason, std::string* why) = 0;
  // Idempotent, and callable from the worker thread while the main thread holds.
  virtual void Release() = 0;
  // What holds the PC awake, for the log ("logind", "Windows power request").
  virtual std::string Mechanism() const = 0;
};

// The running system's guard.
std::unique_ptr<SleepGuard> MakeSleepGuard();

}  // namespace velmar
