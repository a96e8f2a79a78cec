// Production mode and the restarts the user makes by hand.
#include <cstdint>
#include <vector>

#include "instrument/door.h"
#include "upgrade/upgrade.h"

namespace velmar {

ModeSwitch ModeBoot(RunContext& R, int on) {
  return door::ProductionMode(R.link, on != 0) == ShellResult::Answered ? ModeSwitch::Switched : ModeSwitch::NoPrompt;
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

RestartResult ManualRestart(RunContext& R, const RestartSteps& k) {
  if (k.needsPort && R.shared.portCom <= 0) return RestartResult::NotBack;
  R.view.Busy(false);
  (R.shared.*k.flag) = 1;
  RestartResult result = RestartResult::NotBack;
  // Only what the instrument prints once the popup is up may pass for its restart; the
  // keys may be pressed before Next, so nothing is dropped after this point.
  door::FlushInput(R.link);
  if (R.ask.Restart(k.kind)) {
    if (R.pressKeys) R.pressKeys(k.keys);
    for (int i = 0; i < k.waitsAfterKeys; ++i) R.clock.Wait(5.0);
    const bool back = door::Restarted(R.link, k.stage, k.bootTimeout);
    R.session().report.Restart(static_cast<int>(k.keys), back);
    if (back) {
      if (k.fourKeys) R.view.Redraw();
      result = RestartResult::Back;
    }
  }
  if (k.fourKeys) R.view.Busy(true);
  (R.shared.*k.flag) = 0;
  return result;
}

}  // namespace

RestartResult Reboot3T(RunContext& R) { return ManualRestart(R, kThreeKeys); }

RestartResult Reboot4T(RunContext& R) { return ManualRestart(R, kFourKeys); }

}  // namespace velmar
