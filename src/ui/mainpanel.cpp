// The main panel: the single program's start-up around it and its event loop (LoaderMain),
// its drawing, its callbacks (its buttons, its timer and the instruction popup, to the
// update), the texts of the language, the selector, About, Help, and Exit (Sortir).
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
  // Relies on the six language controls having consecutive numbers, 24 to 29.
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
  // The main language controls are two numbers apart: German, langue 2, gives 24 + 2 * 2 = 28,
  // MAIN_LANG_DE. A langue of 3 would give 30, which is MAIN_PORT, so a further language needs its
  // own mapping.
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
  // Yields 2.01. This number and the one in TradPanel's title are separate literals, so changing
  // one leaves the other as it was.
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

namespace {

void DimGroup(Loader& L, std::initializer_list<int> controls, bool dimmed) {
  for (int c : controls) L.ui.SetDimmed(L.st.ui.panel1, c, dimmed);
}

}  // namespace

bool TickRunClock(Loader& L, double interval) {
  Shared& sh = L.st.shared;
  const bool stands = sh.flag_Reboot3T || sh.flag_Reboot4T || sh.asksWaiting > 0;
  const int minutes = sh.rep_m16C == 99 ? sh.nbMin2.load() : sh.nbMin.load();
  if (!stands) L.run().RapportDureeFlash = RunClock::SecondsPerPercent(minutes);
  RunProgress shown;
  bool changed = false;
  const bool counted = L.runClock.Tick(interval, minutes, sh.nbMin > 0, stands, &shown, &changed);
  if (changed) L.view->ClockStands(stands);
  if (counted) L.view->Progress(shown);
  return counted;
}

int LoaderMain(Loader& L) {
  LoaderState& s = L.st;
  PanelServices& ui = L.ui;
  s.ui.RepBuff = L.programDir;
  if (!L.folderHeldBy.empty() || !L.folderLockFailure.empty()) {
    // Another loader stages its files here, or may: say so and leave everything as it is.
    // The ini is only read, for the language of the message.
    ReadConfig(L);
    s.cfg.langue = ShownLanguage(s.cfg.langue);
    const std::string folder = L.heldFolder.empty() ? L.programDir : L.heldFolder;
    std::string text;
    if (!L.folderLockFailure.empty())
      text = std::string(L.T(Msg::VerrouImpossible)) + "\n" + L.folderLockFailure;
    else
      text = std::string(L.T(folder == L.programDir ? Msg::DossierOccupe : Msg::DossierTravailOccupe)) + " " +
             L.folderHeldBy + "\n" + folder;
    ui.MessagePopup(L.T(Msg::Erreur), text);
    return 1;
  }
  int panel = ui.LoadPanel(kResMainPanel);
  if (panel < 0) return panel;
  s.ui.panel1 = panel;
  InstallCallbacks(L);
  ui.DisplayPanel(panel);
  ui.SetWaitCursor(true);
  ui.ProcessDrawEvents();

  ReadStartSettings(L);
  ui.SetCtrlVal(panel, MAIN_LANG_FR + 2 * s.cfg.langue, 1.0);
  LangueAppli(L, panel, MAIN_LANG_FR + 2 * s.cfg.langue, EVENT_COMMIT);

  DimGroup(L, {MAIN_DATA_GROUP, MAIN_DATA_ERASE, MAIN_DATA_WRITE, MAIN_DATA_TITLE}, s.cfg.ProgData == 0);
  DimGroup(L, {MAIN_APPLI_GROUP, MAIN_APPLI_ERASE, MAIN_APPLI_WRITE, MAIN_APPLI_TITLE}, s.cfg.ProgAppli == 0);
  DimGroup(L, {MAIN_MEASURE_GROUP, MAIN_MEASURE_ERASE, MAIN_MEASURE_WRITE, MAIN_MEASURE_TITLE}, s.cfg.ProgM16C == 0);
  ui.SetDimmed(panel, MAIN_CLEANUP, false);
  ui.SetDimmed(panel, MAIN_UPGRADE, false);
  ui.DefaultCtrl(panel, MAIN_MESSAGE);
  s.shared.bit_warnin = 1;

  const bool complete = OpenWorkFiles(L);
  ui.SetWaitCursor(true);
  if (s.cfg.FirstInstall && !L.lane) InstallUsbDriver(L);

  if (complete) {
    s.ui.interv = ui.GetTimerInterval(panel, MAIN_TIMER);
    TradPanel(L);
    s.shared.bit_warnin = 1;
    ui.SetCtrlVal(panel, MAIN_MESSAGE, std::string(29, ' '));
    ui.SetWaitCursor(false);
    ui.RunUserInterface();
  }

  // The staged files and the log belong to the worker while it runs.
  L.JoinWorker();
  // No ini is made in a folder that held no release: the next start says again what is missing.
  if (!L.lane && !L.releaseMissing && !WriteConfig(L)) {
    // The window is about to go: say it now, where the technician still looks.
    std::string why = JoinPath(s.ui.RepBuff, "Velmar-loader.ini") + ": " + LastFileError();
    L.log.Write(std::string(L.T(Msg::Erreur)) + " : " + L.T(Msg::IniNonEcrit) + " " + why + "\n");
    ui.MessagePopup(L.T(Msg::Erreur), std::string(L.T(Msg::IniNonEcrit)) + "\n" + why);
  }
  CloseWorkFiles(L);
  ui.DiscardPanel(panel);
  return 0;
}

int Sortir(Loader& L, int panel, int event) {
  if (event != EVENT_CLOSE) return 0;
  LoaderState& s = L.st;
  if (panel == s.ui.panel1) {
    // Closing while the worker still writes would pull the port and the staged files
    // from under it: refused until it has ended.
    if (s.shared.ending != RunEnding::Completed && !L.workerRunning) {
      L.log.Close();
      L.ui.QuitUserInterface();
    } else if (L.LastRun()->report.Active() && !L.exitRefusalShown.exchange(true)) {
      // Refused, but never silently; once per run, as a front end may ask again and again.
      // Once the run has ended (its outcome said) the worker only ends, or says the last
      // popup before the program ends itself: refused without a word, nothing is under way.
      L.Status(std::string("\n") + L.T(Msg::MajEnCours) + "\n");
    }
  } else if (panel == s.ui.panel2 && s.ui.panel2 != 0) {
    L.ui.RemovePopup();
    L.ui.DiscardPanel(s.ui.panel2);
    s.ui.panel2 = 0;
  }
  return 0;
}

}  // namespace velmar
