#include "ui/run_panels.h"

#include <mutex>

#include "catalogue/controls.h"
#include "ui/face_teller.h"

namespace velmar {

// The popup comes back loaded but not shown, so the caller can store the handle and set callbacks
// before InstallPopup.
int LoadRestartPopup(Loader& L, int resource, Msg text, bool option) {
  const int panel = L.ui.LoadPanel(resource);
  if (option) L.ui.SetCtrlVal(panel, POPUP_OPTION, 1.0);
  L.ui.SetCtrlVal(panel, POPUP_TEXT, L.T(text));
  L.ui.SetLabel(panel, POPUP_NEXT, L.T(Msg::MsgNext));
  return panel;
}

int LampControl(Lamp lamp) {
  switch (lamp) {
    case Lamp::DataErase: return MAIN_DATA_ERASE;
    case Lamp::DataWrite: return MAIN_DATA_WRITE;
    case Lamp::AppliErase: return MAIN_APPLI_ERASE;
    case Lamp::AppliWrite: return MAIN_APPLI_WRITE;
    case Lamp::ChipErase: return MAIN_MEASURE_ERASE;
    case Lamp::ChipWrite: return MAIN_MEASURE_WRITE;
  }
  return 0;
}

RestartPopup RestartPopupOf(RestartKind kind) {
  switch (kind) {
    case RestartKind::ThreeKeys: return {kResRestartPopup, Msg::Instruc, false};
    case RestartKind::FourKeys: return {kResInstructionPopup, Msg::Instruc4, false};
    case RestartKind::ProductionMode: return {kResRestartPopup, Msg::Instruc3, true};
  }
  return {kResRestartPopup, Msg::Instruc, false};
}

namespace {

constexpr unsigned kRunningColor = 0xFF0000;

class PanelScreen final : public RunScreen {
 public:
  explicit PanelScreen(Loader& L)
      : L_(L), ui_(L.ui), face_(L.face, [&L] { return LookOf(L.LastRun()->report.Look()); }) {}

  void Begun() override {
    const int p = Main();
    ui_.SetActivePanel(p);
    ui_.SetCtrlVal(p, MAIN_PROGRESS, 0.0);
    ui_.SetLabel(p, MAIN_PROGRESS, "0 %");
    // The face hears of the progress as the label changes, with the time shown until then.
    ShowFace(0);
    ShowElapsed(ElapsedText(0));
    ui_.ResetTextBox(p, MAIN_STATUS, "");
  }
  void Startable(bool startable) override {
    if (!startable) Refusing(Msg::UpdateRunning);
    ui_.SetDimmed(Main(), MAIN_UPGRADE, !startable);
    ui_.SetDimmed(Main(), MAIN_CLEANUP, !startable);
  }
  void Running() override {
    const int p = Main();
    L_.st.shared.ending = RunEnding::None;
    ui_.ResetTimer();
    ui_.SetTimerEnabled(p, MAIN_TIMER, true);
    ui_.SetTextColor(p, MAIN_ELAPSED, kRunningColor);
    ui_.SetTextBold(p, MAIN_ELAPSED, true);
    ui_.SetFillColor(p, MAIN_PROGRESS, kRunningColor);
    Startable(false);
  }
  void Status(const std::string& text) override {
    ui_.SetCtrlVal(Main(), MAIN_STATUS, text);
    if (face_.face()) face_.face()->Status(text);
  }
  void Light(Lamp lamp) override {
    ui_.SetCtrlVal(Main(), LampControl(lamp), 1.0);
    face_.Light(lamp);
  }
  void Found(const std::string& port) override {
    ui_.SetCtrlVal(Main(), MAIN_BOOT_LED, 1.0);
    ui_.SetLabel(Main(), MAIN_BOOT_LED, "Boot : On");
    ui_.SetCtrlVal(Main(), MAIN_PORT, port);
    face_.Found(port);
  }
  void Message(const std::string& text) override {
    ui_.SetCtrlVal(Main(), MAIN_MESSAGE, text);
    if (face_.face()) face_.face()->Message(text);
  }
  void ClearMessage() override { ui_.DefaultCtrl(Main(), MAIN_MESSAGE); }
  void Busy(bool busy) override { ui_.SetWaitCursor(busy); }
  void Redraw() override { ui_.ProcessDrawEvents(); }
  void Phase(const std::string& name) override { face_.Phase(name); }  // the panel shows none
  // On the main panel's timer.
  void Progress(const RunProgress& progress) override {
    const int p = Main();
    ShowElapsed(ElapsedText(progress.elapsed));
    ui_.SetCtrlVal(p, MAIN_PROGRESS, progress.percent);
    ui_.SetLabel(p, MAIN_PROGRESS, std::to_string(static_cast<int>(progress.percent)) + " %");
    ShowFace(static_cast<int>(progress.percent));
  }
  // The figures stay as they are while it stands.
  void ClockStands(bool) override {}
  void Undone() override {
    const int p = Main();
    ui_.SetTimerEnabled(p, MAIN_TIMER, false);
    ui_.SetCtrlVal(p, MAIN_PROGRESS, 0.0);
    ui_.SetLabel(p, MAIN_PROGRESS, "0 %");
    face_.Undone(ElapsedShown());
    ui_.SetCtrlVal(p, MAIN_BOOT_LED, 0.0);
    ui_.SetLabel(p, MAIN_BOOT_LED, "Boot : Off");
    Startable(true);
  }

  // The ending is read by the main panel's timer (which shows a completed run's 100 %) and
  // by Exit on the main thread; the face hears of it first, as it always has.
  void Ended(RunResult result, const std::string&) override {
    // Buttons still dimmed stay so: this program makes no other run.
    Refusing(Msg::RunEnded);
    face_.Ended();
    L_.st.shared.ending = result == RunResult::Completed ? RunEnding::Completed : RunEnding::Ended;
  }
  void ProgramEnds() override { L_.st.shared.programEnds = true; }
  void EndProgram() override { ui_.QuitUserInterface(); }
  void CleanUpSent() override { ui_.SetDimmed(Main(), MAIN_CLEANUP, true); }

  // The popup is the run's own, answered here on the run's thread: its handle is nobody
  // else's to look at (the main panel's callbacks never see it).
  bool Restart(RestartKind kind) override {
    const bool four = kind == RestartKind::FourKeys;
    const RestartPopup popup = RestartPopupOf(kind);
    const int panel = LoadRestartPopup(L_, popup.resource, popup.text, popup.option);
    // The instruction popup's own Next starts a run; here it only answers.
    if (four) ui_.DetachCtrlCallback(panel, POPUP_NEXT);
    ui_.InstallPopup(panel);
    int p = 0, c = 0;
    bool answered = false;
    if (kind == RestartKind::ProductionMode) {
      answered = ui_.GetUserEvent(&p, &c);
    } else {
      while ((answered = ui_.GetUserEvent(&p, &c)) && !(p == panel && c == POPUP_NEXT)) {
      }
    }
    ui_.RemovePopup();
    ui_.DiscardPanel(panel);
    return answered;
  }
  void Tell(const std::string& title, const std::string& text) override { ui_.MessagePopup(title, text); }
  int Choose(const std::string& title, const std::string& text, const PopupButtons& buttons) override {
    return ui_.GenericMessagePopup(title, text, buttons);
  }

 private:
  int Main() const { return L_.st.ui.panel1; }
  // What a dimmed Upgrade or Clean-up says when it is asked for anyway (a typed command).
  void Refusing(Msg why) {
    for (int c : {MAIN_UPGRADE, MAIN_CLEANUP}) ui_.SetDimmedReason(Main(), c, L_.T(why));
  }
  void ShowElapsed(const std::string& text) {
    ui_.SetCtrlVal(Main(), MAIN_ELAPSED, text);
    std::lock_guard<std::mutex> g(elapsedMu_);
    elapsedShown_ = text;
  }
  std::string ElapsedShown() {
    std::lock_guard<std::mutex> g(elapsedMu_);
    return elapsedShown_;
  }
  void ShowFace(int percent) {
    if (face_.face()) face_.face()->Progress(percent, ElapsedShown());
  }
  Loader& L_;
  PanelServices& ui_;
  FaceTeller face_;
  // The timer shows the time on the main thread; a run undone on the worker says it too.
  std::mutex elapsedMu_;
  std::string elapsedShown_;
};

}  // namespace

std::unique_ptr<RunScreen> MakePanelScreen(Loader& L) { return std::make_unique<PanelScreen>(L); }

}  // namespace velmar
