// The tests' time settings, both from the build (tests/CMakeLists.txt): every loader and
// simulator a test starts runs at the test time scale; the timeout slack (VELMAR_TIMEOUT_SLACK
// in each test's environment, above 1 for a build that runs many times slower: the
// ThreadSanitizer pass) lengthens the loader's and the simulator's timeouts and every
// wall-clock limit a test puts on them, and nothing else: the fixed waits keep their length.
#pragma once

#include <chrono>
#include <cmath>
#include <string>

namespace velmar::test {

#if !defined(VELMAR_TEST_TIME_SCALE) || !defined(VELMAR_TEST_TIMEOUT_SLACK)
#error "the tests' time settings come from tests/CMakeLists.txt"
#endif
inline const char* TimeScaleText() { return VELMAR_TEST_TIME_SCALE; }
inline double TestTimeScale() { return std::stod(TimeScaleText()); }

inline double TimeoutSlack() { return VELMAR_TEST_TIMEOUT_SLACK; }

// A test's limit for what takes well under `seconds` at the usual pace.
inline std::chrono::milliseconds Limit(double seconds) {
  return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * TimeoutSlack() * 1000.0)));
}
inline int LimitSeconds(double seconds) { return static_cast<int>(std::ceil(seconds * TimeoutSlack())); }

// The programs a test starts read both settings from their environment. On a shell
// command line, before the program: the settings and `timeout` with the limit.
inline std::string TimedCommand(double limitSeconds) {
  return std::string("VELMAR_TIME_SCALE=") + TimeScaleText() +
         " VELMAR_TIMEOUT_SLACK=" + std::to_string(VELMAR_TEST_TIMEOUT_SLACK) +
         " timeout -k 10 " + std::to_string(LimitSeconds(limitSeconds)) + " ";  // a run defers SIGTERM
}

}  // namespace velmar::test
