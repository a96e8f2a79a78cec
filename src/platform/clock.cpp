/*
 * Turns program seconds into real milliseconds, stretched or shrunk by two factors read from the
 * environment, and tells a blocking read how long it may still wait.
 */
#include "platform/clock.h"

#include <cmath>
#include <cstdlib>
#include <thread>

namespace velmar {

namespace {

// A positive finite number from the environment, or `fallback`.
double PositiveFromEnv(const char* name, double fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  double s = std::strtod(v, &end);
  // Trailing text, as in "0.05s", rejects the whole value, and so do "inf", "nan", zero and
  // negatives.
  if (end == v || *end || !std::isfinite(s) || s <= 0.0) return fallback;
  return s;
}

}  // namespace

double SystemClock::ScaleFromEnv() { return PositiveFromEnv("VELMAR_TIME_SCALE", 1.0); }

double SystemClock::SlackFromEnv() { return PositiveFromEnv("VELMAR_TIMEOUT_SLACK", 1.0); }

// A slack out of range falls back to 1 and is not clamped: 5000 gives 1, not 1000.
SystemClock::SystemClock(double scale, double slack)
    : scale_(scale > 0 ? scale : 1.0), slack_(slack >= 1.0 && slack <= 1000.0 ? slack : 1.0) {}

std::chrono::milliseconds SystemClock::Scaled(double seconds) const {
  if (seconds <= 0) return std::chrono::milliseconds(0);
  // Rounded up, less a hair so that 3 s at 0.05 is 150 ms, not 151.
  return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * scale_ * 1000.0 - 1e-6)));
}

void SystemClock::Wait(double seconds) { std::this_thread::sleep_for(Scaled(seconds)); }

int Deadline::RemainingMs(time_point now) const {
  if (now >= at_) return 0;
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(at_ - now).count();
  // 1001 microseconds become (1001 + 999) / 1000 = 2 ms.
  long long ms = (left + 999) / 1000;
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

}  // namespace velmar
