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

// Shows `panel` and waits for its Next button; false when the interface is closing,
// which is never taken as the user's word that the instrument was restarted.
bool WaitForNext(Loader& L, int panel) {
  L.ui.InstallPopup(panel);
  int p = 0, c = 0;
  for (;;) {
    if (!L.ui.GetUserEvent(&p, &c)) return false;
    if (p == panel && c == POPUP_NEXT) return true;
  }
}

// Reads what the restarted instrument printed and judges it on `prompt` alone: logged and
// shown only when the prompt is there.
bool JudgeRestart(Loader& L, const std::string& prompt, double timeout) {
  std::string text = ReadText(L.link, 2000, '$', timeout);
  L.report.Exchange(std::string("manual restart, waiting for ") + prompt, text);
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
  L.report.Exchange(on ? "prod" : "unprod", echo + text);
  if (text.empty()) return -1;
  text += '$';
  if (!Contains(text, instrument::kPrompt)) return -1;
  if (!Contains(text, "done") && s.run.firstpass == 0) L.Status(text);
  L.log.Write(text);
  return 0;
}

int LoadRestartPopup(Loader& L, int resource, Msg text, bool option) {
  const int panel = L.ui.LoadPanel(resource);
  if (option) L.ui.SetCtrlVal(panel, POPUP_OPTION, 1.0);
  L.ui.SetCtrlVal(panel, POPUP_TEXT, L.T(text));
  L.ui.SetLabel(panel, POPUP_NEXT, L.T(Msg::MsgNext));
  return panel;
}

namespace {

// What differs between the three-key and the four-key restart; the steps are one.
struct RestartKind {
  Keys keys;
  int resource;
  Msg text;
  std::atomic<int> Shared::*flag;  // the timer stops counting while it is set
  int UiHandles::*panel;
  bool needsPort;           // nothing to restart without the instrument's port
  int waitsAfterKeys;        // of 5 s each
  double bootTimeout;        // for the restarted instrument's text up to its prompt
  char stage;                // the prompt's stage after the restart
  bool fourKeys;             // the four-key popup: its own Next callback off, the wait cursor back after it
};

const RestartKind kThreeKeys{Keys::Three, kResRestartPopup, Msg::Instruc, &Shared::flag_Reboot3T,
                             &UiHandles::panel3, true, 2, 8.0, '5', false};
const RestartKind kFourKeys{Keys::Four, kResInstructionPopup, Msg::Instruc4, &Shared::flag_Reboot4T,
                            &UiHandles::panel2, false, 1, 10.0, '2', true};

int ManualRestart(Loader& L, const RestartKind& k) {
  LoaderState& s = L.st;
  if (k.needsPort && s.shared.portCom <= 0) return -1;
  int& panel = s.ui.*k.panel;
  L.ui.SetWaitCursor(false);
  (s.shared.*k.flag) = 1;
  panel = LoadRestartPopup(L, k.resource, k.text);
  if (k.fourKeys) L.ui.DetachCtrlCallback(panel, POPUP_NEXT);
  int result = -1;
  // Only what the instrument prints once the popup is up may pass for its restart; the
  // keys may be pressed before Next, so nothing is dropped after this point.
  L.com.FlushInQ(s.shared.portCom);
  bool confirmed = WaitForNext(L, panel);
  L.ui.RemovePopup();
  if (confirmed) {
    if (L.pressKeys) L.pressKeys(k.keys);
    for (int i = 0; i < k.waitsAfterKeys; ++i) L.clock.Wait(5.0);
    L.log.Write(kRebootMarker);
    const bool back = JudgeRestart(L, instrument::PromptAfterRestart(k.stage), k.bootTimeout);
    L.report.Restart(static_cast<int>(k.keys), back);
    if (back) {
      if (k.fourKeys) L.ui.ProcessDrawEvents();
      result = 0;
    }
  }
  if (k.fourKeys) L.ui.SetWaitCursor(true);
  L.ui.DiscardPanel(panel);
  panel = 0;
  (s.shared.*k.flag) = 0;
  return result;
}

}  // namespace

int Reboot3T(Loader& L) { return ManualRestart(L, kThreeKeys); }

int Reboot4T(Loader& L) { return ManualRestart(L, kFourKeys); }

}  // namespace velmar
