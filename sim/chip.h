// Renesas M16C / R8C in standard serial I/O (boot) mode, as far as the loader can tell.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

struct ChipTiming {
  double eraseSeconds = 1.0;  // erase-all busy time
  double pageSeconds = 0.03;  // page program busy time
};

class Chip {
 public:
  // base/size: flash address range; blockSize: erase/lock granularity.
  Chip(std::string name, uint32_t base, uint32_t size, uint32_t blockSize);

  const std::string& name() const { return name_; }
  uint32_t base() const { return base_; }
  std::vector<uint8_t>& flash() { return flash_; }
  const std::vector<uint8_t>& flash() const { return flash_; }

  using Reply = std::function<void(const std::string&)>;
  // Feeds one byte that reached the line at some moment in [earliest, latest] (seconds);
  // replies go through `send`. The simulator only knows the window in which a byte came:
  // the last moment it saw the line empty, and the moment it read the byte. The chip
  // judges "busy" in the loader's favour, so a late read on a loaded machine never
  // loses a byte that the loader paced correctly.
  void OnByte(uint8_t b, double earliest, double latest, const Reply& send);
  void OnByte(uint8_t b, double now, const Reply& send) { OnByte(b, now, now, send); }
  void Reset();  // bridge ended: parser back to idle
  void LockAllBlocks();
  bool Load(const std::string& path);
  bool Save(const std::string& path) const;
  // One line per command handled, for tests to read what reached the chip.
  std::vector<std::string> journal;

  ChipTiming timing;
  double scale = 1.0;
  // When its last erase or programming ends (program time): the instrument's busy time.
  double BusyUntil() const { return busyUntil_; }
  // Injected faults: the erase or the programming reports an error; the Nth page frame
  // after the bridge opened loses its last bytes (a frame cut short on the line).
  bool eraseError = false, programError = false;
  int programErrorPage = 0;  // with programError: only the Nth page frame since the bridge opened (0 every page)
  int losePage = 0;
  // A status request that comes while the chip is busy is lost; with these faults it is
  // answered at once with SR7 = 0 (busy), or kept and answered once the chip is ready.
  bool answersBusy = false, answersLate = false;
  // A boot firmware that does not offer page reads: the command is taken and not answered.
  bool refusesRead = false;
  // Runs `fn` at the steady time `when` (seconds, as BusyUntil): a kept answer goes out
  // when the chip is ready, with the others it kept.
  std::function<void(double when, std::function<void()> fn)> at;

 private:
  void Execute(double earliest, double latest, const Reply& send);
  // Busy for certain: even the latest arrival falls before the earliest possible end.
  bool Busy(double latest) const { return latest < busyUntil_; }

  std::string name_;
  uint32_t base_, size_, blockSize_;
  std::vector<uint8_t> flash_;
  std::vector<bool> locked_;
  bool lockBitsEnabled_ = true;
  uint8_t srd_ = 0x80, srd1_ = 0x00;
  double busyUntil_ = 0;
  std::vector<uint8_t> cmd_;
  int pages_ = 0;    // page frames begun since the bridge opened
  int dropping_ = 0;  // bytes of the current frame still to lose
};

}  // namespace sim
