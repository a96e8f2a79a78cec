// The station in a window: the overview of the lanes (one row each), the lanes' popups one
// at a time, oldest first, while the other lanes run on.
#pragma once

#include <vector>

#include "platform/panel.h"
#include "station/station.h"

namespace velmar {

// Runs until the technician leaves and every lane has ended. Returns as the terminal
// station does: 0 every lane completed (or ran nothing), 1 one failed, 2 one was cancelled.
// 1 with a message on `setup.out` when the overview's panel file cannot be read.
int RunWindowStation(PanelServices& ui, const StationSetup& setup, const std::vector<LaneInstrument>& instruments);

// The overview's columns.
// What changes while the lanes run comes first, so a narrow screen shows it unscrolled.
enum StationColumn {
  COL_LANE, COL_PORT, COL_SERIAL, COL_STATE, COL_PHASE, COL_PROGRESS, COL_TIME, COL_HARDWARE, COL_BEFORE, COL_AFTER,
  COL_HISTORY
};

// "03:12 / ~07:40": the elapsed time and, from the progress made, the whole run's estimate.
std::string ElapsedAndEstimate(const std::string& elapsed, double percent);

}  // namespace velmar
