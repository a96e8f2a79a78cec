/*
 * Copies twelve fields of a run's glance into a RunLook.
 */
#include "app/run_view.h"

namespace velmar {

// Values go in by position: their order must follow RunLook's own.
RunLook LookOf(const RunReport::Glance& g) {
  return RunLook{g.runId, g.run,      g.step, g.result, g.outcome, g.serial,  g.hardware,
                 g.arm,   g.m16c,     g.hasRun, g.active, g.exitStatus};
}

}  // namespace velmar
