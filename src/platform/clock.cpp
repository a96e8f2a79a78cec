#include "platform/clock.h"

#include <cmath>
#include <cstdlib>
#include <thread>

namespace velmar {

double SystemClock::ScaleFromEnv() {
  const char* v = std::getenv("VELMAR_TIME_SCALE");
  if (!v || !*v) return 1.0;
  char* end = nullptr;
  double s = std::strtod(v, &end);
  if (end == v || !std::isfinite(s) || s <= 0.0) return 1.0;
  return s;
}

SystemClock::SystemClock(double scale) : scale_(scale > 0 ? scale : 1.0) {}

std::chrono::milliseconds SystemClock::Scaled(double seconds) const {
  if (seconds <= 0) return std::chrono::milliseconds(0);
  // Rounded up, less a hair so that 3 s at 0.05 is 150 ms, not 151.
  return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * scale_ * 1000.0 - 1e-6)));
}

void SystemClock::Wait(double seconds) { std::this_thread::sleep_for(Scaled(seconds)); }

int Deadline::RemainingMs(time_point now) const {
  if (now >= at_) return 0;
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(at_ - now).count();
  long long ms = (left + 999) / 1000;
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

}  // namespace velmar
