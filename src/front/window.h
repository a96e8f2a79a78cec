// The windowed front end this build carries, if any; the terminal is always there.
#pragma once

#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/panel.h"

namespace velmar {

// Its name for --version ("Qt window"), or null when the build has none.
const char* WindowName();
// The window's panel services, or null when there is none or no screen to show it on.
std::unique_ptr<PanelServices> MakeWindow(int& argc, char** argv, Clock& clock, const std::string& panelDir);

}  // namespace velmar
