// The single program's screen of a run: the main panel's status box, lamps, warning line
// and progress, and the restart popups of the panel files, over the panel services.
#pragma once

#include <memory>

#include "app/loader.h"
#include "run/run_view.h"

namespace velmar {

// A restart popup (or the instruction to plug in and start the instrument): the panel file
// `resource` with `text` and its Next button; `option` ticks its option box.
int LoadRestartPopup(Loader& L, int resource, Msg text, bool option = false);

// The main panel's lamp of a step.
int LampControl(Lamp lamp);

// What a restart's popup is: its panel file, its text, whether its option box is ticked.
struct RestartPopup {
  int resource;
  Msg text;
  bool option;
};
RestartPopup RestartPopupOf(RestartKind kind);

}  // namespace velmar
