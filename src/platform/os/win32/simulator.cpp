// The virtual instrument is a Linux program behind a pseudo-terminal; a Windows loader
// reaches it only as a COM port that Wine maps to that terminal (--port COMn).
#include "platform/simulator.h"

namespace velmar {

bool VirtualInstrument::Start(const std::string&, const std::string& stateDir, const std::vector<std::string>&,
                              std::string* error) {
  stateDir_ = stateDir;
  if (error)
    *error = "the virtual instrument runs on Linux: start velmar-sim there and give the COM port that "
             "Wine maps to its terminal with --port (see the README)";
  return false;
}

void VirtualInstrument::Attach(const std::string& stateDir) { stateDir_ = stateDir; }

void VirtualInstrument::Stop() {}

bool VirtualInstrument::Control(const std::string&) { return false; }

}  // namespace velmar
