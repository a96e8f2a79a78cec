/*
 * Passes popups from the lanes to the window through one queue under one mutex. A lane pushes an
 * ask and blocks until it is answered, or leaves a callback and runs on; the window takes an ask
 * from Current, then calls Show and Answer. An ask of kind Next goes through Turn, where its lane
 * prepares, before Ready; the other kinds go straight to Ready. Close wakes the waiters and runs
 * the callbacks still queued.
 */
#include "station/lane_panels.h"

#include "ui/controls.h"

namespace velmar {

std::shared_ptr<LaneAsk> LaneAskQueue::Push(LaneAsk a) {
  auto ask = std::make_shared<LaneAsk>(std::move(a));
  std::lock_guard<std::mutex> g(mu_);
  if (!closed_) asks_.push_back(ask);  // after the close, every wait on it ends at once
  cv_.notify_all();
  return ask;
}

bool LaneAskQueue::WaitTurn(LaneAsk& a) {
  std::unique_lock<std::mutex> lk(mu_);
  cv_.wait(lk, [&] { return closed_ || a.state != LaneAsk::Queued; });
  return a.state == LaneAsk::Turn;
}

void LaneAskQueue::MakeReady(LaneAsk& a) {
  std::lock_guard<std::mutex> g(mu_);
  if (a.state == LaneAsk::Turn) a.state = LaneAsk::Ready;
}

int LaneAskQueue::WaitAnswer(LaneAsk& a, int closed) {
  std::unique_lock<std::mutex> lk(mu_);
  cv_.wait(lk, [&] { return closed_ || a.state == LaneAsk::Answered; });
  // An answer given before the close still counts; `closed` is returned only when there is none.
  return a.state == LaneAsk::Answered ? a.answer : closed;
}

std::shared_ptr<LaneAsk> LaneAskQueue::Current() {
  std::lock_guard<std::mutex> g(mu_);
  // An ask past Queued holds back those behind it until Answer erases it. Turn and Shown both give
  // null, so a popup on screen is not handed out twice.
  for (auto& a : asks_)
    if (a->state != LaneAsk::Queued) return a->state == LaneAsk::Ready ? a : nullptr;
  if (asks_.empty() || closed_) return nullptr;
  auto& oldest = asks_.front();
  // Only a popup the technician acts on the instrument for needs its lane to make ready.
  oldest->state = oldest->kind == LaneAsk::Next ? LaneAsk::Turn : LaneAsk::Ready;
  cv_.notify_all();
  return oldest->state == LaneAsk::Ready ? oldest : nullptr;
}

void LaneAskQueue::Show(LaneAsk& a) {
  std::lock_guard<std::mutex> g(mu_);
  a.state = LaneAsk::Shown;
}

void LaneAskQueue::Answer(LaneAsk& a, int answer) {
  std::function<void(int)> then;
  {
    std::lock_guard<std::mutex> g(mu_);
    a.answer = answer;
    a.state = LaneAsk::Answered;
    for (auto it = asks_.begin(); it != asks_.end(); ++it)
      if (it->get() == &a) {
        asks_.erase(it);
        break;
      }
    // Copied under the lock but called after it, so the callback may use the queue without
    // deadlock. The caller needs its own pointer to `a`, since the erase above drops the queue's.
    then = a.onAnswer;
    cv_.notify_all();
  }
  if (then) then(answer);
}

int LaneAskQueue::Waiting(int lane) {
  std::lock_guard<std::mutex> g(mu_);
  int n = 0;
  for (auto& a : asks_) n += a->lane == lane;
  return n;
}

void LaneAskQueue::Close() {
  std::deque<std::shared_ptr<LaneAsk>> left;
  {
    std::lock_guard<std::mutex> g(mu_);
    closed_ = true;
    // Swapped out so that the callbacks run without the lock.
    left.swap(asks_);
    cv_.notify_all();
  }
  // A popup of a lane's own loop is closed as its close box would.
  for (auto& a : left)
    if (a->onAnswer) a->onAnswer(0);
}

void LanePanels::MessagePopup(const std::string& title, const std::string& message) {
  LaneAsk a;
  a.kind = LaneAsk::Message, a.lane = lane_, a.title = title, a.text = message;
  auto ask = asks_.Push(std::move(a));
  asks_.WaitAnswer(*ask, 0);
}

int LanePanels::GenericMessagePopup(const std::string& title, const std::string& message, const PopupButtons& b) {
  LaneAsk a;
  a.kind = LaneAsk::Question, a.lane = lane_, a.title = title, a.text = message, a.buttons = b;
  auto ask = asks_.Push(std::move(a));
  return asks_.WaitAnswer(*ask, b.escape);  // a station that closes is the close box
}

bool LanePanels::AwaitNext(int panel) {
  LaneAsk a;
  a.kind = LaneAsk::Next, a.lane = lane_, a.resource = ResourceOf(panel), a.panel = panel;
  a.text = Text(panel, POPUP_TEXT);
  a.nextLabel = Label(panel, POPUP_NEXT);
  auto ask = asks_.Push(std::move(a));
  if (!asks_.WaitTurn(*ask)) return false;
  // Current gives null between Turn and Ready, so this finishes before the popup can appear.
  if (beforeShown_) beforeShown_();
  asks_.MakeReady(*ask);
  return asks_.WaitAnswer(*ask, 0) == 1;
}

void LanePanels::OnCallbackPopup(int panel) {
  LaneAsk a;
  a.kind = LaneAsk::CallbackNext, a.lane = lane_, a.resource = ResourceOf(panel), a.panel = panel;
  a.text = Text(panel, POPUP_TEXT);
  a.nextLabel = Label(panel, POPUP_NEXT);
  // Runs on the thread that calls Answer or Close, and holds `this`: the panels must outlive the
  // ask. An answer of -1 posts nothing.
  a.onAnswer = [this, panel](int answer) {
    if (answer == 1) PostCommit(panel, POPUP_NEXT);
    else if (answer == 0) PostClose(panel);
  };
  asks_.Push(std::move(a));
}

}  // namespace velmar
