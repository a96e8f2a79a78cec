// The terminal front end's input lines: commands typed ahead and answers to popups.
#include <sstream>

#include "fuzz/harness.h"
#include "front/terminal/panel_terminal.h"
#include "catalogue/controls.h"

using namespace velmar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test::FakeClock clock;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::ostringstream out;
  TerminalPanels panels(clock, in, out);
  panels.LoadPanel(kResMainPanel);
  PopupButtons three{"Yes", "No", "Cancel", 1, 1, 3};
  // Four popups read their answers from one stream, so on a short input the later ones meet its
  // end; even then a popup has to return a button from 1 to 3 and must not hang.
  for (int i = 0; i < 4; ++i) {
    int b = panels.GenericMessagePopup("WARNING !", "question", three);
    if (b < 1 || b > 3) abort();
  }
  panels.MessagePopup("ERROR", "message");
  return 0;
}
