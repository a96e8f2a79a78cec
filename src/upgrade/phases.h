// The worker's microcontroller phases; each returns false to take the failure exit.
#pragma once

#include "run/run.h"

namespace velmar {

bool M16CPhase(RunContext& R);
bool R8CPhase(RunContext& R);
bool FinalStep(RunContext& R);

}  // namespace velmar
