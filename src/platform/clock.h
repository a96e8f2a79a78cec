// The one source of every fixed wait and serial timeout in the program.
#pragma once

#include <chrono>

namespace velmar {

class Clock {
 public:
  virtual ~Clock() = default;
  // Blocks for `seconds` of program time (scaled).
  virtual void Wait(double seconds) = 0;
  // Converts program seconds to real time.
  virtual std::chrono::milliseconds Scaled(double seconds) const = 0;
};

// Real clock. The scale comes only from VELMAR_TIME_SCALE so production timing
// cannot be changed by a command-line slip; tests and the demo shrink it.
class SystemClock : public Clock {
 public:
  explicit SystemClock(double scale = ScaleFromEnv());
  void Wait(double seconds) override;
  std::chrono::milliseconds Scaled(double seconds) const override;
  double scale() const { return scale_; }
  static double ScaleFromEnv();

 private:
  double scale_;
};

// A point in steady time by which a blocking read must return.
class Deadline {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  Deadline(time_point now, std::chrono::milliseconds budget) : at_(now + budget) {}
  // Milliseconds left at `now` for poll(); never negative, rounded up so a
  // sub-millisecond remainder still waits instead of spinning.
  int RemainingMs(time_point now) const;
  bool Expired(time_point now) const { return now >= at_; }

 private:
  time_point at_;
};

}  // namespace velmar
