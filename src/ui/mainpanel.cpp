// The main panel's callbacks: its buttons, its timer and the instruction popup (to the
// update), the texts of the language, the selector, About, Help.
#include <cstdio>
#include <string>

#include "app/loader.h"
#include "ui/run_panels.h"
#include "upgrade/upgrade.h"

namespace velmar {
namespace {

constexpr unsigned kGreen = 0x00FF00;

int CloseInstructionPopup(Loader& L, int panel, int event);

void ShowInstructionPopup(Loader& L) {
  LoaderState& s = L.st;
  OsVersion v = L.osVersion();
  if (v.major < 3) {
    L.ErrorPopup(Msg::BadOS);
    L.LogError(Msg::BadOS);
    return;
  }
  if (s.cfg.FirstInstall == 1 && v.major == 5 && v.minor == 0) {
    std::string text = std::string(L.T(Msg::DriverUSB)) + s.ui.RepBuff;
    L.ui.MessagePopup(L.T(Msg::MsgAttention), text);
    L.log.Write(text + "\n");
  }
  s.ui.panel2 = LoadRestartPopup(L, kResInstructionPopup, Msg::BranchUSB);
  L.ui.SetCtrlVal(s.ui.panel2, POPUP_TEXT, InstructionText(L.Run()));
  L.ui.InstallCtrlCallback(s.ui.panel2, POPUP_NEXT,
                           [&L](int p, int c, int e) { return Transfert(L, p, c, e); });
  L.ui.InstallPanelCallback(s.ui.panel2, [&L](int p, int e) { return CloseInstructionPopup(L, p, e); });
  L.ui.InstallPopup(s.ui.panel2);
}

// The instruction popup closed instead of Next (its close box, Escape, or the end of a
// script's input).
int CloseInstructionPopup(Loader& L, int panel, int event) {
  LoaderState& s = L.st;
  if (event == EVENT_CLOSE && panel == s.ui.panel2 && s.ui.panel2 != 0) InstructionClosed(L.Run());
  return Sortir(L, panel, event);
}

}  // namespace


void TimerTick(Loader& L) {
  LoaderState& s = L.st;
  PanelServices& ui = L.ui;
  const int p = s.ui.panel1;
  if (const RunEnding ending = s.shared.ending; ending != RunEnding::None) {
    ui.SetWaitCursor(false);
    if (ending == RunEnding::Completed) {
      ui.SetCtrlVal(p, MAIN_PROGRESS, 100.0);
      ui.SetLabel(p, MAIN_PROGRESS, "100 %");
      if (L.face) L.face->Progress(100, ElapsedText(L.runClock.Elapsed()));
      ui.SetFillColor(p, MAIN_PROGRESS, kGreen);
    }
    if (s.shared.programEnds) ui.QuitUserInterface();
    return;
  }
  TickRunClock(L, s.ui.interv);  // the run's screen shows what it counted
  // The warning blinks on the run's screen (a terminal shows it once).
  if (s.shared.bit_warnin == 1) {
    s.shared.bit_warnin = 0;
    L.view->Message(std::string(L.T(Msg::avert)) + " ");
  } else {
    s.shared.bit_warnin = 1;
    L.view->Message(std::string(28, ' ') + " ");
  }
}

int Transfert(Loader& L, int panel, int control, int event) {
  LoaderState& s = L.st;
  if (panel == s.ui.panel1) {
    if (control == MAIN_TIMER) {
      if (event == EVENT_TIMER_TICK) TimerTick(L);
      return 0;
    }
    if (event != EVENT_COMMIT) return 0;
    if (control == MAIN_UPGRADE || control == MAIN_CLEANUP) {
      switch (AskToRun(L.NewRun(), control == MAIN_CLEANUP)) {
        case RunStart::Refused: break;
        case RunStart::Now: Next(L.Run(), false); break;
        case RunStart::AfterInstruction: ShowInstructionPopup(L); break;
      }
    } else if (control == MAIN_EXIT) {
      Sortir(L, s.ui.panel1, EVENT_CLOSE);
    }
  } else if (panel == s.ui.panel2 && control == POPUP_NEXT && event == EVENT_COMMIT) {
    Sortir(L, s.ui.panel2, EVENT_CLOSE);  // the instruction popup goes before the run begins
    Next(L.Run(), true);
  }
  return 0;
}

void InstallCallbacks(Loader& L) {
  PanelServices& ui = L.ui;
  int p = L.st.ui.panel1;
  auto transfert = [&L](int panel, int control, int event) { return Transfert(L, panel, control, event); };
  for (int c : {MAIN_UPGRADE, MAIN_CLEANUP, MAIN_EXIT, MAIN_TIMER}) ui.InstallCtrlCallback(p, c, transfert);
  ui.InstallCtrlCallback(p, MAIN_ABOUT, [&L](int pa, int c, int e) { return About_version(L, pa, c, e); });
  ui.InstallCtrlCallback(p, MAIN_HELP, [&L](int pa, int c, int e) { return Help(L, pa, c, e); });
  for (int c = MAIN_LANG_FR; c <= MAIN_LANG_DE_ALT; ++c)
    ui.InstallCtrlCallback(p, c, [&L](int pa, int co, int e) { return LangueAppli(L, pa, co, e); });
  ui.InstallPanelCallback(p, [&L](int panel, int event) { return Sortir(L, panel, event); });
}

void TradPanel(Loader& L) {
  int p = L.st.ui.panel1;
  PanelServices& ui = L.ui;
  char version[64];
  std::snprintf(version, sizeof version, "%d.%02d.%d/%d.%02d.%d", 2, 0, 2, 1, 9, 5);
  ui.SetPanelTitle(p, std::string(L.T(Msg::Titre)) + "  v" + version + " Pack1 ");
  ui.SetCtrlVal(p, MAIN_DATA_TITLE, L.T(Msg::Mem1));
  ui.SetCtrlVal(p, MAIN_APPLI_TITLE, L.T(Msg::Mem2));
  ui.SetCtrlVal(p, MAIN_MEASURE_TITLE, L.T(Msg::Mem3));
  for (int c : {MAIN_DATA_ERASE, MAIN_APPLI_ERASE, MAIN_MEASURE_ERASE}) ui.SetLabel(p, c, L.T(Msg::EraseF));
  for (int c : {MAIN_DATA_WRITE, MAIN_APPLI_WRITE, MAIN_MEASURE_WRITE}) ui.SetLabel(p, c, L.T(Msg::WriteF));
  ui.SetLabel(p, MAIN_UPGRADE, L.T(Msg::GoOp));
  ui.SetToolTip(p, MAIN_HELP, L.T(Msg::Aide));
  ui.SetToolTip(p, MAIN_EXIT, L.T(Msg::Sortie));
  ui.SetToolTip(p, MAIN_ABOUT, L.T(Msg::About));
  ui.SetToolTip(p, MAIN_CLEANUP, L.T(Msg::Clean));
}

int LangueAppli(Loader& L, int panel, int control, int event) {
  if (event != EVENT_COMMIT) return 0;
  for (int c : {MAIN_LANG_FR, MAIN_LANG_EN, MAIN_LANG_DE}) L.ui.SetCtrlVal(panel, c, 0.0);
  if (control == MAIN_LANG_FR || control == MAIN_LANG_FR_ALT) L.st.cfg.langue = 0;
  else if (control == MAIN_LANG_EN || control == MAIN_LANG_EN_ALT) L.st.cfg.langue = 1;
  else if (control == MAIN_LANG_DE || control == MAIN_LANG_DE_ALT) L.st.cfg.langue = 2;
  L.ui.SetCtrlVal(panel, MAIN_LANG_FR + 2 * L.st.cfg.langue, 1.0);
  TradPanel(L);
  return 0;
}

int About_version(Loader& L, int, int, int event) {
  if (event != EVENT_COMMIT) return 0;
  FileDate d;
  // The Windows build shipped as "Velmar-loader_Pack1.exe"; where that file is absent
  // the running program's own date is the honest stand-in.
  if (!GetFileDate(JoinPath(L.st.ui.RepBuff, std::string("Velmar-loader_") + "Pack1" + ".exe"), &d))
    GetFileDate(L.programFile, &d);
  char loaderVersion[16];
  std::snprintf(loaderVersion, sizeof loaderVersion, "%d.%02d", 2, 1);
  char date[32];
  std::snprintf(date, sizeof date, "%04d.%02d.%02d", d.year, d.month, d.day);
  std::string msg = std::string("Loader version number : ") + "  v" + loaderVersion + " " + "\n" +
                    "Date : " + " " + date;
  L.ui.MessagePopup(L.T(Msg::Titre), msg);
  return 0;
}

int Help(Loader& L, int, int, int event) {
  if (event != EVENT_COMMIT) return 0;
  // The document lies with the program's own files, wherever the program was started from.
  std::string path = JoinPath(!L.dataDir.empty() ? L.dataDir : L.programDir.empty() ? CurrentDir() : L.programDir,
                              Texte(Msg::FichierAide, 1));
  if (!L.ui.OpenDocumentInDefaultViewer(path))
    L.ui.MessagePopup(L.T(Msg::MsgAttention), std::string(L.T(Msg::AideSansLecteur)) + path);
  return 0;
}

}  // namespace velmar
