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
bool JudgeRestart(Loader& L, const std::string& prompt) {
  std::string text = ReadText(L.link, 2000, '$');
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
  std::string echo = ReadText(L.link, 100, '\n');
  L.Status(echo);
  L.log.Write(echo);
  com.SetComTime(port, 10.0);
  std::string text = ReadText(L.link, 2000, '$');
  L.report.Exchange(on ? "prod" : "unprod", echo + text);
  if (text.empty()) return -1;
  com.SetComTime(port, 3.0);
  text += '$';
  if (!Contains(text, instrument::kPrompt)) return -1;
  if (!Contains(text, "done") && s.run.firstpass == 0) L.Status(text);
  L.log.Write(text);
  return 0;
}

int Reboot3T(Loader& L) {
  LoaderState& s = L.st;
  if (s.shared.portCom <= 0) return -1;
  L.ui.SetWaitCursor(false);
  s.shared.flag_Reboot3T = 1;
  s.ui.panel3 = L.ui.LoadPanel(kResRestartPopup);
  L.ui.SetCtrlVal(s.ui.panel3, POPUP_TEXT, L.T(Msg::Instruc));
  L.ui.SetLabel(s.ui.panel3, POPUP_NEXT, L.T(Msg::MsgNext));
  L.com.SetComTime(s.shared.portCom, 8.0);
  int result = -1;
  // Only what the instrument prints once the popup is up may pass for its restart; the
  // keys may be pressed before Next, so nothing is dropped after this point.
  L.com.FlushInQ(s.shared.portCom);
  bool confirmed = WaitForNext(L, s.ui.panel3);
  L.ui.RemovePopup();
  if (confirmed) {
    if (L.pressKeys) L.pressKeys(Keys::Three);
    L.clock.Wait(5.0);
    L.clock.Wait(5.0);
    L.log.Write(kRebootMarker);
    if (JudgeRestart(L, instrument::PromptAfterRestart('5'))) result = 0;
    L.report.Restart(3, result == 0);
  }
  L.com.SetComTime(s.shared.portCom, 3.0);
  L.ui.DiscardPanel(s.ui.panel3);
  s.ui.panel3 = 0;
  s.shared.flag_Reboot3T = 0;
  return result;
}

int Reboot4T(Loader& L) {
  LoaderState& s = L.st;
  L.ui.SetWaitCursor(false);
  s.shared.flag_Reboot4T = 1;
  s.ui.panel2 = L.ui.LoadPanel(kResInstructionPopup);
  L.ui.SetCtrlVal(s.ui.panel2, POPUP_TEXT, L.T(Msg::Instruc4));
  L.ui.SetLabel(s.ui.panel2, POPUP_NEXT, L.T(Msg::MsgNext));
  L.ui.DetachCtrlCallback(s.ui.panel2, POPUP_NEXT);
  int result = -1;
  L.com.FlushInQ(s.shared.portCom);  // as for the three-key restart
  bool confirmed = WaitForNext(L, s.ui.panel2);
  L.ui.RemovePopup();
  if (confirmed) {
    if (L.pressKeys) L.pressKeys(Keys::Four);
    L.clock.Wait(5.0);
    L.log.Write(kRebootMarker);
    L.com.SetComTime(s.shared.portCom, 10.0);
    bool back = JudgeRestart(L, instrument::PromptAfterRestart('2'));
    L.report.Restart(4, back);
    L.com.SetComTime(s.shared.portCom, 3.0);
    if (back) {
      L.ui.ProcessDrawEvents();
      result = 0;
    }
  }
  L.ui.SetWaitCursor(true);
  L.ui.DiscardPanel(s.ui.panel2);
  s.ui.panel2 = 0;
  s.shared.flag_Reboot4T = 0;
  return result;
}

}  // namespace velmar
