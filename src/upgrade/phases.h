// The worker's microcontroller phases; each returns false to take the failure exit.
#pragma once

#include "app/loader.h"

namespace velmar {

bool M16CPhase(Loader& L);
bool R8CPhase(Loader& L);
bool FinalStep(Loader& L);

}  // namespace velmar
