// A build without a window: the terminal front end serves.
#include "front/window.h"

namespace velmar {

const char* WindowName() { return nullptr; }

std::unique_ptr<PanelServices> MakeWindow(int&, char**, Clock&, const std::string&) { return nullptr; }

}  // namespace velmar
