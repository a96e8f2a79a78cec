// The update: buttons and timer, the worker's sequence, the clean-up, the variant choice.
#pragma once

#include "app/loader.h"

namespace velmar {

int Transfert(Loader& L, int panel, int control, int event);
int Prepa_Transfert(Loader& L);
// Puts back what the preparation changed: both markers removed, production mode on.
void UndoPreparation(Loader& L);
void TimerTick(Loader& L);
void LaunchWorker(Loader& L);

// The update worker; runs on its own thread.
int EnvoiRS(Loader& L);
// Time estimate in minutes from the selected steps.
int EstimateMinutes(const LoaderState& s);

int suppress_mdbfs(Loader& L);
int detection_Appli(Loader& L);

}  // namespace velmar
