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
bool JudgeRestart(RunContext& R, const std::string& prompt, double timeout) {
  std::string text = ReadText(R.link, 2000, '$', timeout);
  R.session().report.Exchange(std::string("manual restart, waiting for ") + prompt, text);
  text += '$';
  if (!Contains(text, prompt)) return false;
  R.log.Write(text);
  if (!Contains(text, "done")) R.Status(text);
  return true;
}

}  // namespace

int ModeBoot(RunContext& R, int on) {
  ComPorts& com = R.link.com;
  const int port = R.shared.portCom;
  com.ComWrt(port, on ? "prod\r" : "unprod\r");
  std::string echo = ReadText(R.link, 100, '\n', kReplyTimeout);
  R.Status(echo);
  R.log.Write(echo);
  std::string text = ReadText(R.link, 2000, '$', 10.0);
  R.session().report.Exchange(on ? "prod" : "unprod", echo + text);
  if (text.empty()) return -1;
  text += '$';
  if (!Contains(text, instrument::kPrompt)) return -1;
  R.log.Write(text);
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

int ManualRestart(RunContext& R, const RestartSteps& k) {
  if (k.needsPort && R.shared.portCom <= 0) return -1;
  R.view.Busy(false);
  (R.shared.*k.flag) = 1;
  int result = -1;
  // Only what the instrument prints once the popup is up may pass for its restart; the
  // keys may be pressed before Next, so nothing is dropped after this point.
  R.link.com.FlushInQ(R.shared.portCom);
  if (R.ask.Restart(k.kind)) {
    if (R.pressKeys) R.pressKeys(k.keys);
    for (int i = 0; i < k.waitsAfterKeys; ++i) R.clock.Wait(5.0);
    R.log.Write(kRebootMarker);
    const bool back = JudgeRestart(R, instrument::PromptAfterRestart(k.stage), k.bootTimeout);
    R.session().report.Restart(static_cast<int>(k.keys), back);
    if (back) {
      if (k.fourKeys) R.view.Redraw();
      result = 0;
    }
  }
  if (k.fourKeys) R.view.Busy(true);
  (R.shared.*k.flag) = 0;
  return result;
}

}  // namespace

int Reboot3T(RunContext& R) { return ManualRestart(R, kThreeKeys); }

int Reboot4T(RunContext& R) { return ManualRestart(R, kFourKeys); }

}  // namespace velmar
