// Windows opens a COM port for one program only: a holder shows as a failed open.
#include "platform/serial.h"

namespace velmar {

std::vector<PortHolder> OtherPortHolders(const std::string&) { return {}; }
std::string PortNote(const std::string&) { return {}; }

}  // namespace velmar
