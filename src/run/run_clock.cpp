#include "run/run_clock.h"

#include <cstdio>

namespace velmar {

std::string ElapsedText(int seconds) {
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%02d:%02d", seconds / 60, seconds % 60);
  return elapsed;
}

bool RunClock::Tick(double interval, int minutes, bool hasEstimate, bool stands, RunProgress* shown, bool* changed) {
  *changed = stood_.exchange(stands) != stands;
  if (stands || !hasEstimate) return false;
  const int elapsed = elapsed_ += static_cast<int>(interval);
  const double rate = SecondsPerPercent(minutes);
  // A zero estimate has no rate; showing 100 % at the start would be a lie.
  const double pct = rate > 0 ? elapsed / rate : 0.0;
  shown->percent = pct > 100.0 ? 100.0 : pct;
  shown->elapsed = elapsed;
  shown->estimate = minutes;
  return true;
}

}  // namespace velmar
