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
  // A serial timeout in real time: how long to wait for an answer that should come.
  // Apart from Scaled so that a build that slows the program (a sanitizer) can lengthen
  // what waits for the other side without lengthening the fixed pauses.
  virtual std::chrono::milliseconds Timeout(double seconds) const { return Scaled(seconds); }
};

// Real clock. The scale comes only from VELMAR_TIME_SCALE so production timing
// cannot be changed by a command-line slip; tests and the demo shrink it.
// VELMAR_TIMEOUT_SLACK (at least 1) multiplies the timeouts alone, for test builds that
// run many times slower than the line they wait on; it can only make a timeout longer.
class SystemClock : public Clock {
 public:
  explicit SystemClock(double scale = ScaleFromEnv(), double slack = SlackFromEnv());
  void Wait(double seconds) override;
  std::chrono::milliseconds Scaled(double seconds) const override;
  std::chrono::milliseconds Timeout(double seconds) const override { return Scaled(seconds * slack_); }
  double scale() const { return scale_; }
  double slack() const { return slack_; }
  static double ScaleFromEnv();
  static double SlackFromEnv();

 private:
  double scale_;
  double slack_;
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
