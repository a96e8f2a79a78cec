#include "station/lane.h"

#include <chrono>

#include "front/model/panel_model.h"
#include "front/terminal/panel_terminal.h"
#include "catalogue/controls.h"
#include "ui/face_teller.h"
#include "ui/run_panels.h"
#include "upgrade/upgrade.h"

namespace velmar {
namespace {

// As much of what a run said as the status box keeps.
constexpr size_t kStatusKept = 256 * 1024;
// The run's clock ticks as the main panel's timer does.
constexpr double kTickSeconds = 1.0;

// The loader's panel services: a lane loads no panel; its runs ask through its screen, and
// nothing asked here could be answered (taken as the close box).
class NoPanels final : public ModelPanels {
 public:
  using ModelPanels::ModelPanels;
  void MessagePopup(const std::string&, const std::string&) override {}
  int GenericMessagePopup(const std::string&, const std::string&, const PopupButtons& b) override { return b.escape; }

 protected:
  bool AwaitNext(int) override { return false; }
};

}  // namespace

Msg LaneStateOf(const LaneLook& l, bool waiting, bool unplugged) {
  if (!l.started) return Msg::LaneNotStarted;
  if (waiting) return Msg::LaneWaiting;
  if (l.run.active || (l.busy && !l.ended)) return Msg::LaneRunning;
  // What a run ended with stays in sight once its instrument is unplugged.
  if (l.run.hasRun) return l.run.exitStatus == 0 ? Msg::LaneDone : l.run.exitStatus == 2 ? Msg::LaneCancelled : Msg::LaneFailed;
  if (unplugged) return Msg::LaneUnplugged;
  if (l.ended) return Msg::LaneClosed;
  if (!l.ready) return Msg::LaneStarting;
  return Msg::LaneReady;
}

// The run's screen: what it tells goes to the lane's face and look, what it asks to the
// station's queue.
class Lane::Screen final : public RunScreen {
 public:
  explicit Screen(Lane& lane)
      : lane_(lane), face_(lane.face_, [&lane] { return LookOf(lane.loader_->LastRun()->report.Look()); }) {}

  void Begun() override {
    {
      std::lock_guard<std::mutex> g(lane_.mu_);
      lane_.status_.clear();
      lane_.runEnded_ = false;
      lane_.look_.elapsed = ElapsedText(0);
      lane_.messageSaid_.clear();
    }
    lane_.Progress(0.0);
    Follow();
  }
  void Startable(bool) override {}
  void Running() override {
    {
      std::lock_guard<std::mutex> g(lane_.mu_);
      lane_.runEnded_ = false;
    }
    Follow();
  }
  void Status(const std::string& text) override { lane_.Said(text); }
  void Light(Lamp lamp) override { face_.Light(lamp); }
  void Found(const std::string& port) override { face_.Found(port); }
  void Message(const std::string& text) override { lane_.Message(text); }
  void ClearMessage() override {}
  void Busy(bool) override {}
  void Redraw() override {}
  void Phase(const std::string& name) override { face_.Phase(name); }
  // On the lane's thread, at its clock's tick.
  void Progress(const RunProgress& progress) override {
    {
      std::lock_guard<std::mutex> g(lane_.mu_);
      lane_.look_.elapsed = ElapsedText(progress.elapsed);
    }
    lane_.Progress(progress.percent);
  }
  void ClockStands(bool) override {}
  void Undone() override {
    std::string elapsed;
    {
      std::lock_guard<std::mutex> g(lane_.mu_);
      lane_.look_.percent = 0;
      elapsed = lane_.look_.elapsed;
    }
    face_.Undone(elapsed);
  }
  void Ended(RunResult result, const std::string&) override {
    {
      std::lock_guard<std::mutex> g(lane_.mu_);
      lane_.runEnded_ = true;
    }
    if (result == RunResult::Completed) lane_.Progress(100.0);
    face_.Ended();
  }
  // The lane serves the next instrument: nothing of the program ends with a run.
  void ProgramEnds() override {}
  void EndProgram() override {}
  void CleanUpSent() override {}

  bool Restart(RestartKind kind) override {
    const RestartPopup popup = RestartPopupOf(kind);
    LaneAsk a;
    a.kind = LaneAsk::Restart;
    a.resource = popup.resource;
    a.keys = kind == RestartKind::FourKeys ? 4 : 3;
    a.option = popup.option;
    a.text = lane_.loader_->T(popup.text);
    a.nextLabel = lane_.loader_->T(Msg::MsgNext);
    return lane_.Ask(std::move(a)) == 1;
  }
  void Tell(const std::string& title, const std::string& text) override {
    LaneAsk a;
    a.kind = LaneAsk::Message, a.title = title, a.text = text;
    lane_.Ask(std::move(a));
  }
  int Choose(const std::string& title, const std::string& text, const PopupButtons& buttons) override {
    LaneAsk a;
    a.kind = LaneAsk::Question, a.title = title, a.text = text, a.buttons = buttons;
    return lane_.Ask(std::move(a));
  }

 private:
  void Follow() {
    if (lane_.face_) lane_.face_->Look(LookOf(lane_.loader_->LastRun()->report.Look()));
  }
  Lane& lane_;
  FaceTeller face_;
};

Lane::Lane(int number, LaneInstrument inst, const StationSetup& setup, LaneAskQueue& asks, LaneFace* face)
    : number_(number), inst_(std::move(inst)), setup_(setup), asks_(asks), face_(face),
      noPanels_(std::make_unique<NoPanels>(setup.clock)), screen_(std::make_unique<Screen>(*this)) {}

Lane::~Lane() {
  Leave();
  if (thread_.joinable()) thread_.join();
  loader_.reset();  // before the screen and the services it was made with
}

bool Lane::Start() {
  std::string why;
  std::optional<Services> s = LaneServices(number_, inst_, *noPanels_, setup_, parts_, &why);
  if (!s) {
    std::lock_guard<std::mutex> g(mu_);
    look_.refused = why;
    statuses_.push_back(1);
    return false;
  }
  s->screen = screen_.get();
  s->onInstrument = [this] {
    if (!face_) return;
    const std::shared_ptr<const RunSession> run = loader_->LastRun();
    if (std::optional<int> serial = run->report.Serial()) face_->Instrument(*serial, run->report.RunId());
  };
  loader_ = std::make_unique<Loader>(*s);
  loader_->pressKeys = inst_.pressKeys;
  {
    std::lock_guard<std::mutex> g(mu_);
    look_.started = true;
  }
  thread_ = std::thread(&Lane::Main, this);
  return true;
}

bool Lane::Run(bool cleanUp) {
  std::lock_guard<std::mutex> g(mu_);
  if (!look_.started || look_.ended || look_.busy || leave_) return false;
  look_.busy = true;
  // The overview shows nothing of the last instrument's run once the next is asked for.
  look_.percent = 0;
  look_.elapsed.clear();
  commands_.push_back(cleanUp);
  cv_.notify_all();
  return true;
}

void Lane::Leave(bool dropUnbegun) {
  bool drop = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    leave_ = true;
    cv_.notify_all();
    drop = dropUnbegun && look_.started && !look_.ended && !dropUnbegun_;
  }
  if (!drop || loader_->RunUnderWay()) return;
  {
    std::lock_guard<std::mutex> g(mu_);
    dropUnbegun_ = true;
  }
  asks_.Withdraw(number_);  // what the run asked before it began goes unanswered
}

bool Lane::Dropped() {
  std::lock_guard<std::mutex> g(mu_);
  return dropUnbegun_;
}

void Lane::OnStopRequest(const StopRequest& request) {
  bool live;
  {
    std::lock_guard<std::mutex> g(mu_);
    live = look_.started && !look_.ended;
  }
  if (live) loader_->OnStopRequest(request);
  Leave(/*dropUnbegun=*/true);
}

void Lane::Note(const std::string& cp1252) {
  std::lock_guard<std::mutex> g(mu_);
  status_ += cp1252;
}

LaneLook Lane::Look() {
  LaneLook l;
  {
    std::lock_guard<std::mutex> g(mu_);
    l = look_;
  }
  if (l.started) l.run = loader_->LastRun()->report.Look();
  return l;
}

std::string Lane::StatusText() {
  std::lock_guard<std::mutex> g(mu_);
  return status_;
}

std::vector<int> Lane::Statuses() {
  std::lock_guard<std::mutex> g(mu_);
  return statuses_;
}

std::vector<int> Lane::Finish() {
  Leave();
  if (thread_.joinable()) thread_.join();
  return Statuses();
}

std::optional<int> Lane::Serial() {
  bool started;
  {
    std::lock_guard<std::mutex> g(mu_);
    started = look_.started;
  }
  return started ? loader_->LastRun()->report.Serial() : std::nullopt;
}

std::string Lane::Label() { return LaneLabel(number_, Serial(), inst_.node, inst_.busPath, setup_.language); }

void Lane::Main() {
  Loader& L = *loader_;
  ReadStartSettings(L);
  const bool complete = OpenWorkFiles(L);
  {
    std::lock_guard<std::mutex> g(mu_);
    look_.ready = complete;
    if (!complete) statuses_.push_back(L.LastRun()->report.ExitStatus());
  }
  while (complete) {
    bool cleanUp;
    {
      std::unique_lock<std::mutex> lk(mu_);
      cv_.wait(lk, [&] { return leave_ || !commands_.empty(); });
      if (commands_.empty()) break;
      cleanUp = commands_.front();
      commands_.pop_front();
    }
    RunOne(cleanUp);
  }
  L.JoinWorker();
  CloseWorkFiles(L);
  std::lock_guard<std::mutex> g(mu_);
  look_.ended = true;
  look_.busy = false;
  commands_.clear();
}

// One run, from the button to its ending: a session of its own, made by AskToRun.
void Lane::RunOne(bool cleanUp) {
  Loader& L = *loader_;
  const RunStart start = AskToRun(L.NewRun(), cleanUp);
  if (Dropped()) {
    // Left before it began: nothing was sent, nothing is recorded, as for the single program.
  } else switch (start) {
    case RunStart::Refused: break;
    case RunStart::Now: Next(L.Run(), false); break;
    case RunStart::AfterInstruction: {
      LaneAsk a;
      a.kind = LaneAsk::Instruction;
      a.resource = kResInstructionPopup;
      a.keys = 4;
      a.text = InstructionText(L.Run());
      a.nextLabel = L.T(Msg::MsgNext);
      const int answer = Ask(std::move(a));
      if (Dropped()) break;
      if (answer == 1)
        Next(L.Run(), true);
      else
        InstructionClosed(L.Run());
      break;
    }
  }
  // The worker runs on: the run's clock ticks until it has ended.
  while (L.workerRunning) {
    {
      std::unique_lock<std::mutex> lk(mu_);
      cv_.wait_for(lk, setup_.clock.Scaled(kTickSeconds));
    }
    Tick();
  }
  L.JoinWorker();
  const std::shared_ptr<const RunSession> run = L.LastRun();
  std::lock_guard<std::mutex> g(mu_);
  if (run->report.HasRun()) statuses_.push_back(run->report.ExitStatus());
  look_.busy = false;
}

void Lane::Tick() {
  Loader& L = *loader_;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (runEnded_) return;
  }
  TickRunClock(L, kTickSeconds);  // the screen shows what it counted
  // The warning the main panel blinks while a run writes.
  Message(std::string(L.T(Msg::avert)) + " ");
  if (face_) face_->Look(LookOf(L.LastRun()->report.Look()));
}

void Lane::Said(const std::string& cp1252) {
  {
    std::lock_guard<std::mutex> g(mu_);
    status_ += cp1252;
    if (status_.size() > kStatusKept) status_.erase(0, status_.size() - kStatusKept);
  }
  if (face_) face_->Status(cp1252);
}

void Lane::Message(const std::string& cp1252) {
  if (cp1252.find_first_not_of(' ') == std::string::npos) return;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (cp1252 == messageSaid_) return;
    messageSaid_ = cp1252;
  }
  if (face_) face_->Message(cp1252);
}

void Lane::Progress(double percent) {
  std::string elapsed;
  {
    std::lock_guard<std::mutex> g(mu_);
    look_.percent = percent;
    elapsed = look_.elapsed;
  }
  if (face_) face_->Progress(static_cast<int>(percent), elapsed);
}

int Lane::Ask(LaneAsk a) {
  a.lane = number_;
  if (Dropped() && !loader_->RunUnderWay()) return ClosedAnswer(a);
  std::shared_ptr<LaneAsk> ask = asks_.Push(std::move(a));
  const int closed = ClosedAnswer(*ask);
  if (!asks_.WaitTurn(*ask)) return closed;
  // A restart is judged on what the instrument prints once its popup is in front of the
  // technician, not from when it was queued behind another lane's.
  const Shared& s = loader_->st.shared;
  if (ask->kind == LaneAsk::Restart && (s.flag_Reboot3T || s.flag_Reboot4T)) parts_.com->FlushInQ(s.portCom);
  asks_.MakeReady(*ask);
  if (!asks_.OneAtATime()) {
    if (face_) {
      face_->Look(LookOf(loader_->LastRun()->report.Look()));
      face_->Ask(*ask, Label());
    }
    asks_.Show(*ask);
  }
  return asks_.WaitAnswer(*ask, closed);
}

}  // namespace velmar
