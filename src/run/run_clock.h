// A run's clock: the time the run has counted and its progress by the run's estimate, one
// tick at a time. The front end's timer ticks it; the run's screen is told what it shows.
#pragma once

#include <atomic>
#include <string>

namespace velmar {

// What the clock shows after a tick.
struct RunProgress {
  double percent = 0;   // 0 to 100
  int elapsed = 0;      // seconds counted
  int estimate = 0;     // the run's estimate, minutes
};

// "mm:ss"
std::string ElapsedText(int seconds);

// Ticked by the thread that starts the runs (the main panel's timer, a lane's own loop);
// atomic all the same, as a popup's own wait may tick it from the worker.
class RunClock {
 public:
  // The run's worker starts: nothing counted yet.
  void Start() { elapsed_ = 0; }
  // One tick of `interval` seconds against an estimate of `minutes`. False while the clock
  // stands (`stands`: a restart popup or an ask of the run is up) or the run has no estimate
  // yet: then nothing counts. `changed` gets whether it stands now where it did not at the
  // tick before, or the other way round.
  bool Tick(double interval, int minutes, bool hasEstimate, bool stands, RunProgress* shown, bool* changed);
  // Seconds of the estimate per percent; 0 without an estimate.
  static double SecondsPerPercent(int minutes) { return 60.0 * minutes / 100.0; }
  int Elapsed() const { return elapsed_; }

 private:
  std::atomic<int> elapsed_{0};
  std::atomic<bool> stood_{false};
};

}  // namespace velmar
