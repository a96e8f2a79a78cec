// The worker's microcontroller phases; Failed takes the failure exit (the report says why).
#pragma once

#include "run/run.h"

namespace velmar {

enum class PhaseEnd { Done, Failed };
PhaseEnd M16CPhase(RunContext& R);
PhaseEnd R8CPhase(RunContext& R);
PhaseEnd FinalStep(RunContext& R);

}  // namespace velmar
