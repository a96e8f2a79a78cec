// The loader: its state, its log and the platform services it runs on.
#pragma once

#include <atomic>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "records/central.h"
#include "records/log.h"
#include "records/report.h"
#include "run/run.h"
#include "run/run_face.h"
#include "run/run_view.h"
#include "run/session.h"
#include "run/state.h"
#include "link/instrument.h"
#include "platform/awake.h"
#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/panel.h"
#include "platform/serial.h"
#include "platform/signals.h"
#include "platform/system.h"
#include "catalogue/catalogue.h"
#include "catalogue/controls.h"

namespace velmar {

struct Services {
  Services(PanelServices& u, ComPorts& c, DeviceLister& d, Clock& k, ProgramRunner& r)
      : ui(u), com(c), devices(d), clock(k), runner(r) {}
  PanelServices& ui;
  ComPorts& com;
  DeviceLister& devices;
  Clock& clock;
  ProgramRunner& runner;
  std::function<OsVersion()> osVersion = HostOsVersion;
  // The release folder: its ini, ID codes, version and DriverUSB folders, settings (the
  // program's own folder unless --release or the settings name another: app/release.h).
  std::string programDir;
  std::string dataDir;      // the panel files and the help document; empty: programDir
  // The release is looked for apart from the program: when its folder holds no ini the
  // loader says where it looked and how to name one (the settings file `releaseSettings`,
  // when given), and leaves no fresh ini there.
  bool releaseApart = false;
  std::string releaseSettings;
  std::string programFile;  // the running executable, for the About date fall-back
  std::string reportPath;   // the run report; empty: beside the log
  std::string ledgerPath;   // the service ledger; empty: beside the log
  std::string logName = "Velmar.log";  // in workDir; a station's lane has its own
  // A station's lane: the station holds the program folder, runs no driver step and
  // leaves the ini as it found it (several lanes would each write it back).
  bool lane = false;
  // Called on the worker when the instrument has said its serial number.
  std::function<void()> onInstrument;
  // Where the log and the report go: the folder the program was started from. Captured
  // once, so nothing depends on the process's current folder later.
  std::string workDir = CurrentDir();
  // Where the chosen variants are staged under the names the update sends; empty: the
  // program folder's "version" folder. Each loader of one process needs its own.
  std::string stagingDir;
  // Set when another loader holds the program folder or the work folder (`heldFolder`), or
  // when that folder's lock cannot be taken (the file and the system's reason): this one
  // only says so and ends.
  std::string folderHeldBy;
  std::string folderLockFailure;
  std::string heldFolder;
  bool demoFirmwareAllowed = false;  // see Loader
  SleepGuard* sleepGuard = nullptr;  // none: the PC's sleep is left alone
  // How the chips are paced, when the command line says; otherwise the settings file's word
  // ("Velmar-loader.settings" beside the ini), else the fixed waits.
  std::optional<Pacing> pacing;
  // The service center's ledger as --ledger-db gave it; otherwise VELMAR_LEDGER_DB, else the
  // settings file's "ledger_db".
  std::optional<std::string> ledgerDb;
  // What a person sees of a run and answers; none: the main panel and its popups.
  RunScreen* screen = nullptr;
  // The main panel's front end, for what a run shows beyond the panel (its phases, its
  // progress, its ending); none: the panel shows it all.
  RunFace* face = nullptr;
  Rerun rerun = Rerun::Program;
  int laneNumber = 0;  // a station's lane: its number, for `upgrade N`
};

class Loader;

// The front end's asks, counted while one waits for its answer: the run's clock stands
// meanwhile, as it does for a restart popup, in every front end.
class CountedAsk final : public RunAsk {
 public:
  explicit CountedAsk(std::atomic<int>& waiting) : waiting_(waiting) {}
  RunAsk* inner = nullptr;
  bool Restart(RestartKind kind) override {
    Up up(waiting_);
    return inner->Restart(kind);
  }
  void Tell(const std::string& title, const std::string& text) override {
    Up up(waiting_);
    inner->Tell(title, text);
  }
  int Choose(const std::string& title, const std::string& text, const PopupButtons& buttons) override {
    Up up(waiting_);
    return inner->Choose(title, text, buttons);
  }

 private:
  struct Up {
    explicit Up(std::atomic<int>& n) : n_(n) { ++n_; }
    ~Up() { --n_; }
    std::atomic<int>& n_;
  };
  std::atomic<int>& waiting_;
};

// The main panel and its popups as a run's screen (ui/run_panels.cpp).
std::unique_ptr<RunScreen> MakePanelScreen(Loader& L);

// The loader's view of its protocol code: what the instrument said goes to the status box,
// the log and the run report as the update shows them.
class LoaderObserver : public LinkObserver {
 public:
  explicit LoaderObserver(Loader& L) : L_(L) {}
  void Status(const std::string& text) override;
  void Answer(const std::string& text) override;
  void Exchange(const std::string& command, const std::string& answer) override;
  void Problem(const std::string& why) override;

 private:
  Loader& L_;
};

class Loader final : public RunHost {
 public:
  explicit Loader(Services s) : ui(s.ui), com(s.com), devices(s.devices), clock(s.clock),
                                runner(s.runner), face(s.face), osVersion(s.osVersion),
                                programDir(s.programDir), dataDir(s.dataDir), programFile(s.programFile),
                                releaseApart(s.releaseApart), releaseSettings(s.releaseSettings),
                                reportPath(s.reportPath), ledgerPath(s.ledgerPath), folderHeldBy(s.folderHeldBy),
                                folderLockFailure(s.folderLockFailure), heldFolder(s.heldFolder),
                                workDir(s.workDir), stagingDir(s.stagingDir), logName(s.logName), lane(s.lane),
                                onInstrument(s.onInstrument), rerun(s.rerun), laneNumber(s.laneNumber),
                                demoFirmwareAllowed(s.demoFirmwareAllowed), sleepGuard(s.sleepGuard),
                                pacingGiven(s.pacing), ledgerDbGiven(s.ledgerDb) {
    if (!s.screen) {
      ownScreen_ = MakePanelScreen(*this);
      s.screen = ownScreen_.get();
    }
    view = s.screen;
    countedAsk_.inner = s.screen;
    ask = &countedAsk_;
    log.onFailure = [this](const std::string& why) {
      Status(std::string("\n") + T(Msg::LogNonEcrit) + " " + why + "\n");
      Current()->report.LogFailure(why);  // any thread may write the log
      // Also where a script or a service manager keeps it: the status box may be gone.
      std::cerr << "velmar-loader: " << Texte(Msg::LogNonEcrit, 1) << " " << why << "\n";
    };
  }
  ~Loader() {
    JoinWorker();
    closing_ = true;
    if (stopWaiter_.joinable()) stopWaiter_.join();
    if (sleepGuard) sleepGuard->Release();
  }
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  LoaderState st;
  Log log;
  // The start-up, the buttons and the timer drive the panels; a run speaks only to these.
  RunView* view = nullptr;
  RunAsk* ask = nullptr;
  PanelServices& ui;
  ComPorts& com;
  DeviceLister& devices;
  Clock& clock;
  LoaderObserver observer{*this};
  // What the protocol code gets: the line, the log, the observer.
  LinkContext link{com, clock, log, observer, st.shared.portCom};
  ProgramRunner& runner;
  RunFace* face = nullptr;
  std::function<OsVersion()> osVersion;
  std::string programDir;
  std::string dataDir;
  std::string programFile;
  bool releaseApart = false;
  std::string releaseSettings;
  // Set at start when the release folder apart from the program holds no ini.
  bool releaseMissing = false;
  std::string reportPath;
  std::string ledgerPath;
  std::string folderHeldBy;
  std::string folderLockFailure;
  std::string heldFolder;
  std::string workDir;
  std::string stagingDir;
  std::string logName;
  bool lane = false;
  std::function<void()> onInstrument;
  Rerun rerun = Rerun::Program;
  int laneNumber = 0;

  // Firmware made by `velmar-sim --make-demo` may be sent: simulation, tests, demonstrations.
  bool demoFirmwareAllowed = false;
  SleepGuard* sleepGuard = nullptr;  // held from a run's start to its end: see KeepAwake
  // How the chips are paced (set at start from the command line or the settings file).
  std::optional<Pacing> pacingGiven;
  Pacing pacing = Pacing::Fixed;
  // The service center's ledger: the local ledger's lines go on to it (see central.h).
  std::optional<std::string> ledgerDbGiven;
  std::string centralConnection;  // as chosen at start (see ChooseCentral); "" for none
  std::shared_ptr<LedgerForwarder> central;
  // At a run's start and end: what waits is sent (the end waits for it a short while), and
  // the status box says once that the central ledger cannot be reached.
  void CentralAtRunStart() override;
  void SayPlainCentral();
  void CentralAtRunEnd();
  // The run under way, or the last one: for the threads that run it (the one that starts
  // runs, then its worker). Another thread takes LastRun.
  RunSession& run() { return *session_; }
  const RunSession& run() const { return *session_; }
  // The same for any thread: what it gets stays whole while it holds it, even when the
  // next run begins meanwhile.
  std::shared_ptr<const RunSession> LastRun() const { return Current(); }
  // A run is asked for: it starts knowing nothing of the last, with the ini's steps. Between
  // runs only, on the thread that starts them.
  RunContext& NewRun();
  // The run under way, or the last (made with the ini's steps when none was asked for yet).
  RunContext& Run();
  // Why "Velmar-loader.idcodes" could not be read; no update starts while it is set.
  std::string idCodesProblem;


  // Simulation mode only: presses the keys on the virtual instrument when the user
  // confirms a restart popup. Empty for a real instrument.
  std::function<void(Keys)> pressKeys;

  // Update worker.
  std::thread worker;
  std::atomic<bool> workerRunning{false};
  std::atomic<bool> exitRefusalShown{false};  // the status box said why Exit waits
  // Ticked by the front end's timer on the thread that starts runs (see TickRunClock).
  RunClock runClock;

  const char* T(Msg m) const { return Texte(m, st.cfg.langue); }
  // Appends to the status box.
  void Status(const std::string& text) { view->Status(text); }
  // A phase of the run begins: on its record, then on its screen.
  void Phase(const std::string& name) {
    run().report.Step(name);
    view->Phase(name);
  }
  // "<Erreur> : <message>\n" in the log. OpStop's remedy is the single program's; a
  // station's lane names its own.
  // Outside a run: a run says its errors itself (RunContext).
  void LogError(Msg m) { log.Write(std::string(T(Msg::Erreur)) + " : " + T(m) + "\n"); }
  void ErrorPopup(Msg m) { ask->Tell(T(Msg::Erreur), T(m)); }
  // A release image in the program folder's "version" folder, or a staged copy in this
  // loader's staging folder (the version folder itself unless one was given).
  std::string ImagePath(const std::string& file) const { return ImageIn(VersionDir(), stagingDir, file); }
  std::string VersionDir() const { return JoinPath(st.ui.RepBuff, "version"); }
  // The log's path: in the folder the loader was started from.
  std::string LogPath() const { return JoinPath(workDir, logName); }
  // Closes the run report with its outcome (the key of the popup that says it) and
  // writes it; a report that cannot be written is said in the status box.
  // Also lets the PC sleep again.
  RunOutcome EndRun(RunResult result, const char* outcomeKey) override;
  // Asks the system not to sleep until EndRun; the log says whether it agreed.
  void KeepAwake() override;
  // Writes the report as it stands: at a run's start it says "running", so a run that
  // dies never leaves an older run's record behind.
  // False when it could not be written (said in the status box; `why` gets the system's reason).
  bool WriteReport(std::string* why = nullptr) override;
  // The ledger's lines of the running run: its start (once), and the serial number once
  // the instrument said it, so that a run that never ends still names its instrument.
  // The end line is written by EndRun.
  // False when the line could not be written (said).
  bool LedgerStart() override;
  void LedgerInstrument() override;
  // A destructive step on record: "erase" before a partition's or a chip's erase is sent,
  // "written" once it holds its image whole. The line goes to the ledger and to the program
  // folder's record of erasures, each flushed to the disk; an erase of the bootloader also
  // writes the ini with its selection kept. False, said (status box, log, report), when a
  // record could not be written: an erase must then not be sent.
  bool RecordStep(const char* event, const std::string& target) override;
  // What the records (the ledger, the program folder's record of erasures) say was left
  // erased, by instrument.
  std::vector<ErasedInstrument> ErasedInstruments() override;
  // The run's worker: the last one joined first; `workerRunning` while it runs.
  void StartWorker(std::function<void()> work) override;
  // The path of the program folder's record of erasures.
  std::string ErasuresPath() const { return JoinPath(programDir, kErasuresFile); }
  void JoinWorker() {
    if (worker.joinable()) worker.join();
  }
  // A request from outside to end the program (a signal, the console's Ctrl+C). During a
  // run it ends nothing: the technician is told, on the screen, stderr and in the log, that
  // the program ends once the run has ended, and it does then. Outside a run the program
  // ends as Exit ends it. Called on the watcher's thread.
  void OnStopRequest(const StopRequest& request);
  std::atomic<bool> stopRequested{false};
  // A run is under way: from its start (the Next button) to its end, whatever the ending.
  bool RunUnderWay() { return LastRun()->report.Active() || workerRunning; }

 private:
  mutable std::mutex sessionMu_;
  std::shared_ptr<RunSession> session_ = std::make_shared<RunSession>();
  std::shared_ptr<RunSession> Current() const {
    std::lock_guard<std::mutex> lock(sessionMu_);
    return session_;
  }
  std::shared_ptr<RunContext> run_;  // the thread that starts runs only
  std::shared_ptr<RunContext> MakeRun(std::shared_ptr<RunSession> session);
  std::unique_ptr<RunScreen> ownScreen_;
  CountedAsk countedAsk_{st.shared.asksWaiting};
  std::thread stopWaiter_;  // ends the program once the run that deferred a request has ended
  std::atomic<bool> closing_{false};
  bool LedgerAppend(const std::string& line);
  // The ledger as read so far: only what was appended since is read at the next look.
  LedgerFollower& Follower();
  std::unique_ptr<LedgerFollower> follower_;
  std::unique_ptr<LedgerFollower> erasures_;  // the program folder's record, read the same way
  void SayCentral();
  std::atomic<bool> centralSaid_{false};
  std::atomic<bool> centralPlainSaid_{false};
  std::string centralNoteSaid_;
  std::mutex ledgerMu_;
  std::string ledgerStartedFor_;  // the run whose start line is written
};

// Start-up, event loop and shutdown; returns what main returns.
int LoaderMain(Loader& L);
// The steps of a start and a shutdown that need no panel, in LoaderMain's order (a station's
// lane runs them around its runs). The ini and the ID code file are read; then the log is
// opened, the settings read, the firmware checked and staged: false when a file was
// missing (said, and in the report). At the end the log is closed, the staged copies go and
// the port is closed; the worker has ended.
void ReadStartSettings(Loader& L);
bool OpenWorkFiles(Loader& L);
void CloseWorkFiles(Loader& L);
// One tick of a run's clock, `interval` seconds, against the run's estimate: false while it
// stands (a restart popup or an ask is up, no estimate yet); else its elapsed time has
// counted on. The run's screen is told the progress, and when the clock comes to stand or
// counts again.
bool TickRunClock(Loader& L, double interval);
int Sortir(Loader& L, int panel, int event);

// Configuration file beside the program.
void ReadConfig(Loader& L);
// The language the ini in `programDir` chooses, as a loader speaks it (see ShownLanguage).
int IniLanguage(const std::string& programDir);
// Only French, English and German have selectors; any other number of the ini would land
// on another control, so it stands for English, the language of a fresh install.
inline int ShownLanguage(int langue) { return langue < 0 || langue > 2 ? 1 : langue; }
// "Velmar-loader.settings" beside the ini: the loader's own settings, one "key = value" a
// line, '#' starts a comment; the ini is rewritten at shutdown with its own lines only, so
// these live apart. Reads the chips' pacing; what does not read is said in the status box
// and the log.
constexpr const char* kSettingsFile = "Velmar-loader.settings";
void ReadSettings(Loader& L);
// The pairs of a settings text, in order; `bad` gets the lines that are no pair.
std::vector<std::pair<std::string, std::string>> ParseSettings(const std::string& text, std::vector<std::string>* bad);
void Lect_tab_num(Loader& L);
bool WriteConfig(Loader& L);
std::string Ecrire_tab_num(const Loader& L);
// Flash ID codes: installation settings kept apart from the ini. A file that does not read
// whole sets `idCodesProblem` and leaves the codes at 0xFF.
void ReadIdCodes(Loader& L);
// One line of seven hex bytes; false with `what` saying why.
bool ParseIdCode(const std::string& line, IdCode* code, std::string* what);

bool CheckAndStageFirmware(Loader& L);  // false when a file was missing
void InstallUsbDriver(Loader& L);
// The driver installer's exit code, 0xWWXXYYZZ: WW flags (0x80 a package could not be
// installed, 0x40 Windows must restart), XX packages not installed, YY packages copied to
// the driver store only, ZZ packages installed.
struct DriverInstall {
  int installed = 0, storeOnly = 0, notInstalled = 0;
  bool failed = false, restart = false;
};
DriverInstall DecodeDriverInstall(uint32_t code);
std::string DescribeDriverInstall(const std::string& installer, uint32_t code);
void DeleteStagedCopies(Loader& L);

// The main panel's callbacks: its buttons and timer go to the update (ui/mainpanel.cpp).
void InstallCallbacks(Loader& L);
int Transfert(Loader& L, int panel, int control, int event);
// The main panel's timer: elapsed time, progress from the estimate, the blinking warning,
// and the run's ending once the worker has told it.
void TimerTick(Loader& L);
// Panel callbacks of the main panel itself.
void TradPanel(Loader& L);
int LangueAppli(Loader& L, int panel, int control, int event);
int About_version(Loader& L, int panel, int control, int event);
int Help(Loader& L, int panel, int control, int event);

}  // namespace velmar
