// Production mode and the restarts the user makes by hand.
#include <cstdint>
#include <vector>

#include "instrument/door.h"
#include "upgrade/upgrade.h"

namespace velmar {

int ModeBoot(Loader& L, int on) { return door::ProductionMode(L.link, on != 0) == ShellResult::Answered ? 0 : -1; }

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
  door::FlushInput(L.link);
  if (L.ask->Restart(k.kind)) {
    if (L.pressKeys) L.pressKeys(k.keys);
    for (int i = 0; i < k.waitsAfterKeys; ++i) L.clock.Wait(5.0);
    const bool back = door::Restarted(L.link, k.stage, k.bootTimeout);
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
