// The Velmar as its serial line shows it: shell, XMODEM receiver, bridge to the chips.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chip.h"

namespace sim {

struct Options {
  std::string stateDir;
  bool promptDollar = true;    // prompt ends in '$' so answer reads finish at once
  int nulEvery = 0;            // sprinkle a NUL into output every N bytes (0: never)
  double scale = 1.0;          // time scale, from VELMAR_TIME_SCALE like the loader
  double slack = 1.0;          // the loader's timeout slack, from VELMAR_TIMEOUT_SLACK
  double eraseSeconds = 2.0;   // "boot -e" partition erase (each partition, unless below)
  std::map<std::string, double> eraseSecondsOf;  // per partition device, e.g. /dev/hd/hdd
  double bootSeconds = 1.5;    // restart until the prompt
  bool pleaseWait = false;     // m16lsh asks for a pause
  int serial = 12345;          // fresh state only
  int hardware = 7;            // fresh state only; serial numbers from 10000 on are version 7
  ChipTiming chipTiming;
  std::map<std::string, std::string> faults;
  // Faults that come on when the shell receives a command starting with the prefix:
  // {prefix, "NAME[=ARG]"}; "pull" pulls the cable there.
  std::vector<std::pair<std::string, std::string>> faultsOn;
};

// What the instrument needs from the program that hosts it.
struct Host {
  std::function<void(const std::string&)> send;                   // bytes to the loader
  std::function<void(double seconds, std::function<void()>)> after;  // scaled timer
  // A timer that concludes the loader has stalled: scaled like the others, but never
  // shorter than a busy machine may keep a process waiting, so that a scaled-down second
  // does not take the loader's scheduling for its fault; lengthened by the timeout slack.
  std::function<void(double seconds, std::function<void()>)> patient;
  std::function<double()> now;                                    // seconds, steady
  std::function<void()> pullCable;
  // The instrument works from `from` to `to` (program time): a chip erasing or programming.
  std::function<void(double from, double to)> busy;
};

class Instrument {
 public:
  Instrument(Options opt, Host host);
  ~Instrument();

  // A byte from the loader that reached the line at some moment in [earliest, latest].
  void OnByte(uint8_t b, double earliest, double latest);
  void OnByte(uint8_t b) {
    double now = host_.now();
    OnByte(b, now, now);
  }
  // The user's hands: 3 = normal restart, 4 = restart into the bootloader.
  // `done` runs once the prompt is out.
  void PressKeys(int keys, std::function<void()> done);
  void SetFault(const std::string& name, const std::string& arg) {
    opt_.faults[name] = arg;
    if (name == "chatter") Chatter();
    if (name == "nul-flood") Flood();
  }
  void ClearFault(const std::string& name) { opt_.faults.erase(name); }
  void FaultOn(const std::string& prefix, const std::string& fault) { opt_.faultsOn.push_back({prefix, fault}); }
  void SaveState();

 private:
  enum class Mode { Shell, Busy, Receiver, Bridge, Booting, Off };

  void Send(const std::string& text);  // shell output: NULs and garbage faults apply
  void Raw(const std::string& bytes);   // any output: the garbage fault applies
  bool ArmFaults(const std::string& cmd);
  void Prompt();
  void FeedTypeahead();
  void Line(const std::string& text) { Send(text + "\r\n"); }
  void RunCommand(const std::string& cmd);
  void Reboot(int runlevel, std::function<void()> done);
  void M16lshDots(int left, std::function<void()> done);
  void Chatter();
  void Flood();
  bool Fault(const std::string& name) const { return opt_.faults.count(name) > 0; }
  std::string FaultArg(const std::string& name) const;
  bool NoPromptAfter(const std::string& cmd) const;

  // Receiver.
  void StartReceiver();
  void ReceiverByte(uint8_t b);
  void ReceiverTimeout(unsigned generation);
  void SendStartRequest(unsigned generation, int left);
  void FinishTransfer();

  // Files of the state folder.
  std::string Path(const std::string& name) const { return opt_.stateDir + "/" + name; }
  void LoadState();
  void WriteIdentityFiles();
  std::string PartitionFile(const std::string& dev) const;
  std::string OdDump(const std::string& flags, const std::string& file);
  std::string FindTag(const std::vector<uint8_t>& bytes, const std::string& prefix, size_t max) const;

  Options opt_;
  Host host_;
  Mode mode_ = Mode::Shell;
  int runlevel_ = 5;
  std::string line_;
  std::vector<uint8_t> typeahead_;
  std::string cwd_ = "/";
  bool fifo_ = false;
  std::string writerTarget_;  // partition the background writer fills from /xm
  size_t sentSinceNul_ = 0;

  // Persistent state.
  int serial_ = 0;
  int hardware_ = 6;
  bool markerMdbfs_ = false, markerProd_ = false, prodMode_ = false;
  // The bootloader partition holds a whole image (false from its erase until a transfer
  // into it ended); a restart without one bricks the instrument.
  bool bootWhole_ = true, bricked_ = false;
  std::map<std::string, int> btb_;
  int r8cReads_ = 0;

  // Receiver state.
  std::vector<uint8_t> block_;
  std::vector<uint8_t> received_;
  int expected_ = 1;
  bool started_ = false;
  unsigned rxGeneration_ = 0;
  int idleTimeouts_ = 0;
  std::map<int, int> naksSent_;
  bool chattering_ = false;  // the chatter's next line is due
  bool flooding_ = false;    // the flood's next NULs are due
  int receivers_ = 0;      // receivers started so far
  int onceReceiver_ = 0;   // the receiver a "nak-block-once" fault belongs to

  std::unique_ptr<Chip> m16c_, r8c_;
  Chip* bridged_ = nullptr;
  std::vector<std::string> commands_;
};

}  // namespace sim
