// The tests' time settings put where the programs a test starts read them.
#pragma once

#include <stdlib.h>

#include <string>

#include "support/timing.h"

namespace velmar::test {

inline void ExportTiming() {
  setenv("VELMAR_TIME_SCALE", TimeScaleText(), 1);
  setenv("VELMAR_TIMEOUT_SLACK", std::to_string(VELMAR_TEST_TIMEOUT_SLACK).c_str(), 1);
}

}  // namespace velmar::test
