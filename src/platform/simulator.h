// Runs velmar-sim beside the loader and works the instrument's keys through its
// control socket: the simulation mode and the tests use it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace velmar {

class VirtualInstrument {
 public:
  VirtualInstrument() = default;
  ~VirtualInstrument() { Stop(); }
  VirtualInstrument(const VirtualInstrument&) = delete;
  VirtualInstrument& operator=(const VirtualInstrument&) = delete;

  // Starts `simPath` on `stateDir`; the tty link and control socket live in that folder.
  bool Start(const std::string& simPath, const std::string& stateDir,
             const std::vector<std::string>& extraArgs, std::string* error);
  // Works the keys and faults of a simulator another process started on `stateDir`
  // (the loader's simulation mode); Stop then leaves it alone.
  void Attach(const std::string& stateDir);
  // Asks the simulator to save and end; kills it if it does not.
  void Stop();
  const std::string& node() const { return node_; }
  const std::string& stateDir() const { return stateDir_; }
  // One control command ("keys 3", "fault silent", ...); true when it answered "ok".
  bool Control(const std::string& command);
  bool PressKeys(int keys) { return Control("keys " + std::to_string(keys)); }

 private:
  pid_t pid_ = -1;
  std::string stateDir_, node_, control_;
};

}  // namespace velmar
