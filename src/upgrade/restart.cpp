// Production mode and the restarts the user makes by hand.
#include <cstdint>
#include <vector>

#include "link/instrument.h"
#include "link/link.h"
#include "link/text.h"
#include "upgrade/upgrade.h"

namespace velmar {
namespace {

constexpr const char* kRebootMarker = "##### manual reboot #####\r\n";

// Reads what the restarted instrument printed and judges it on `prompt` alone: logged and
// shown only when the prompt is there.
bool JudgeRestart(Loader& L, const std::string& prompt, double timeout) {
  std::string text = ReadText(L.link, 2000, '$', timeout);
  L.run().report.Exchange(std::string("manual restart, waiting for ") + prompt, text);
  text += '$';
  if (!Contains(text, prompt)) return false;
  L.log.Write(text);
  if (!Contains(text, "done")) L.Status(text);
  return true;
}

}  // namespace

int ModeBoot(Loader& L, int on) {
  LoaderState& s = L.st;
  ComPorts& com = L.com;
  const int port = s.shared.portCom;
  com.ComWrt(port, on ? "prod\r" : "unprod\r");
  std::string echo = ReadText(L.link, 100, '\n', kReplyTimeout);
  L.Status(echo);
  L.log.Write(echo);
  std::string text = ReadText(L.link, 2000, '$', 10.0);
  L.run().report.Exchange(on ? "prod" : "unprod", echo + text);
  if (text.empty()) return -1;
  text += '$';
  if (!Contains(text, instrument::kPrompt)) return -1;
  L.log.Write(text);
  return 0;
}

namespace {

// What differs between the three-key and the four-key restart; the steps are one.
struct RestartSteps {
  RestartKind kind;
  Keys keys;
  std::atomic<int> Shared::*flag;  // the timer stops counting while it is set
  bool needsPort;           // nothing to restart without the instrument's port
  int waitsAfterKeys;        // of 5 s each
  double bootTimeout;        // for the restarted instrument's text up to its prompt
  char stage;                // the prompt's stage after the restart
  bool fourKeys;             // the wait cursor comes back after the four-key restart
};

const RestartSteps kThreeKeys{RestartKind::ThreeKeys, Keys::Three, &Shared::flag_Reboot3T, true, 2, 8.0, '5', false};
const RestartSteps kFourKeys{RestartKind::FourKeys, Keys::Four, &Shared::flag_Reboot4T, false, 1, 10.0, '2', true};

int ManualRestart(Loader& L, const RestartSteps& k) {
  LoaderState& s = L.st;
  if (k.needsPort && s.shared.portCom <= 0) return -1;
  L.view->Busy(false);
  (s.shared.*k.flag) = 1;
  int result = -1;
  // Only what the instrument prints once the popup is up may pass for its restart; the
  // keys may be pressed before Next, so nothing is dropped after this point.
  L.com.FlushInQ(s.shared.portCom);
  if (L.ask->Restart(k.kind)) {
    if (L.pressKeys) L.pressKeys(k.keys);
    for (int i = 0; i < k.waitsAfterKeys; ++i) L.clock.Wait(5.0);
    L.log.Write(kRebootMarker);
    const bool back = JudgeRestart(L, instrument::PromptAfterRestart(k.stage), k.bootTimeout);
    L.run().report.Restart(static_cast<int>(k.keys), back);
    if (back) {
      if (k.fourKeys) L.view->Redraw();
      result = 0;
    }
  }
  if (k.fourKeys) L.view->Busy(true);
  (s.shared.*k.flag) = 0;
  return result;
}

}  // namespace

int Reboot3T(Loader& L) { return ManualRestart(L, kThreeKeys); }

int Reboot4T(Loader& L) { return ManualRestart(L, kFourKeys); }

}  // namespace velmar
