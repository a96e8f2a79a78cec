// Qt 6 Widgets backend of the panel services; the panels are Qt Designer files
// ("Velmar-loader-<resource>.ui") loaded at run time from the program's folder.
#pragma once

#include <memory>
#include <string>

#include "platform/clock.h"
#include "front/window.h"
#include "platform/panel.h"

namespace velmar {

// Creates the QApplication if there is none yet. Null if Qt cannot start.
std::unique_ptr<PanelServices> MakeQtPanels(int& argc, char** argv, Clock& clock, const std::string& panelDir);

}  // namespace velmar
