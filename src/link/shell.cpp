// Command lines to the instrument's shell and their answers.
#include <cstdint>
#include <vector>

#include "link/link.h"
#include "link/text.h"

namespace velmar {
namespace {

constexpr double kRestTimeout = 3.0;
// The instrument's drain output asks for this pause when its tool needs time.
constexpr double kPleaseWaitPause = 12.0;

}  // namespace

int EnvoiCommande(Loader& L, std::string& command, double timeout, int maxAnswer, int extraReturn,
                  int copyBack, int mode) {
  LoaderState& s = L.st;
  ComPorts& com = L.com;
  const int port = s.portCom;
  if (port <= 0) return -1;
  std::string line = AsCString(reinterpret_cast<const uint8_t*>(command.data()),
                               static_cast<int>(command.size()));
  com.ComWrt(port, line);
  com.SetComTime(port, timeout);

  std::vector<uint8_t> buf(1000, 0);
  int n = com.ComRdTerm(port, buf.data(), 100, '\n');
  L.Status(AsCString(buf.data(), n > 0 ? n : 0));

  if (mode == kModeAnswer) {
    std::fill(buf.begin(), buf.end(), 0);
    if (extraReturn) com.ComWrtByte(port, '\r');
    if (maxAnswer > 999) maxAnswer = 999;
    n = com.ComRdTerm(port, buf.data(), maxAnswer, '$');
    if (n <= 0) n = com.ComRdTerm(port, buf.data(), maxAnswer, '$');
    std::string text = CleanAnswer(buf.data(), n > 0 ? n : 0);
    if (!Contains(text, "zantor#")) return -1;
    if (!Contains(text, "done") && s.flag_clean == 0 && s.firstpass == 0) L.Status(text);
    L.ui.ProcessDrawEvents();
    L.log.Write(text);
    s.reponse = text;
    if (copyBack) command = text;
    com.SetComTime(port, kRestTimeout);
    return 0;
  }
  if (mode == kModeDrain) {
    for (;;) {
      std::fill(buf.begin(), buf.end(), 0);
      n = com.ComRdTerm(port, buf.data(), 1000, '.');
      if (com.GetRs232Err() != 0) {
        L.Status("\n");
        L.log.Write("\n");
        break;
      }
      std::string chunk = AsCString(buf.data(), n) + ".";
      L.Status(chunk);
      L.log.Write(chunk);
      if (Contains(chunk, "please wait some seconds")) L.clock.Wait(kPleaseWaitPause);
    }
  }
  com.SetComTime(port, kRestTimeout);
  return 0;
}

int EnvoiCommande(Loader& L, const char* command, double timeout, int mode) {
  std::string c = command;
  return EnvoiCommande(L, c, timeout, 100, 0, 0, mode);
}

int LogAndSend(Loader& L, const char* command, double timeout, int mode) {
  L.log.Write(std::string(command) + "\n");
  return EnvoiCommande(L, command, timeout, mode);
}

}  // namespace velmar
