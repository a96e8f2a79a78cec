#include "station/lane_asks.h"

#include <cstdlib>

namespace velmar {

int TypedAnswer(const LaneAsk& ask, const std::string& typed) {
  switch (ask.kind) {
    case LaneAsk::Message: return 1;  // any line is its OK
    case LaneAsk::Restart:
      if (typed == "esc") return 0;
      return typed.empty() || typed == "1" ? 1 : -1;
    case LaneAsk::Instruction: return typed == "esc" ? 0 : 1;
    case LaneAsk::Question: {
      const PopupButtons& b = ask.buttons;
      const std::string* labels[] = {&b.b1, &b.b2, &b.b3};
      if (typed == "esc") return b.escape;
      if (typed.empty()) {
        if (b.enter) return b.enter;
        int count = 0, only = 0;
        for (int i = 0; i < 3; ++i)
          if (!labels[i]->empty()) ++count, only = i + 1;
        return count == 1 ? only : -1;
      }
      const long n = std::strtol(typed.c_str(), nullptr, 10);  // a long run of digits saturates
      return n >= 1 && n <= 3 && !labels[n - 1]->empty() ? static_cast<int>(n) : -1;
    }
  }
  return -1;
}

int ClosedAnswer(const LaneAsk& ask) {
  switch (ask.kind) {
    case LaneAsk::Message: return 1;
    case LaneAsk::Question: return ask.buttons.escape;  // the close box
    default: return 0;  // never taken for a restart or for the instrument plugged in
  }
}

std::shared_ptr<LaneAsk> LaneAskQueue::Push(LaneAsk a) {
  auto ask = std::make_shared<LaneAsk>(std::move(a));
  std::lock_guard<std::mutex> g(mu_);
  ask->id = ++lastId_;
  if (!oneAtATime_) ask->state = LaneAsk::Turn;
  if (!closed_) asks_.push_back(ask);  // after the close, every wait on it ends at once
  cv_.notify_all();
  return ask;
}

bool LaneAskQueue::WaitTurn(LaneAsk& a) {
  std::unique_lock<std::mutex> lk(mu_);
  cv_.wait(lk, [&] { return closed_ || a.state != LaneAsk::Queued; });
  return closed_ ? a.state == LaneAsk::Answered : true;
}

void LaneAskQueue::MakeReady(LaneAsk& a) {
  std::lock_guard<std::mutex> g(mu_);
  if (a.state == LaneAsk::Turn) a.state = LaneAsk::Ready;
  cv_.notify_all();
}

int LaneAskQueue::WaitAnswer(LaneAsk& a, int closed) {
  std::unique_lock<std::mutex> lk(mu_);
  cv_.wait(lk, [&] { return closed_ || a.state == LaneAsk::Answered; });
  return a.state == LaneAsk::Answered ? a.answer : closed;
}

std::shared_ptr<LaneAsk> LaneAskQueue::Current() {
  std::lock_guard<std::mutex> g(mu_);
  for (auto& a : asks_)
    if (a->state != LaneAsk::Queued) return a->state == LaneAsk::Ready ? a : nullptr;
  if (asks_.empty() || closed_) return nullptr;
  auto& oldest = asks_.front();
  // Only a popup the technician acts on the instrument for needs its lane to make ready.
  oldest->state = oldest->kind == LaneAsk::Restart ? LaneAsk::Turn : LaneAsk::Ready;
  cv_.notify_all();
  return oldest->state == LaneAsk::Ready ? oldest : nullptr;
}

void LaneAskQueue::Show(LaneAsk& a) {
  std::lock_guard<std::mutex> g(mu_);
  if (a.state != LaneAsk::Answered) a.state = LaneAsk::Shown;
}

void LaneAskQueue::Answer(LaneAsk& a, int answer) {
  std::lock_guard<std::mutex> g(mu_);
  if (a.state == LaneAsk::Answered) return;  // one answer each
  a.answer = answer;
  a.state = LaneAsk::Answered;
  for (auto it = asks_.begin(); it != asks_.end(); ++it)
    if (it->get() == &a) {
      asks_.erase(it);
      break;
    }
  cv_.notify_all();
}

int LaneAskQueue::Waiting(int lane) {
  std::lock_guard<std::mutex> g(mu_);
  int n = 0;
  for (auto& a : asks_) n += a->lane == lane;
  return n;
}

std::shared_ptr<LaneAsk> LaneAskQueue::Oldest(int lane) {
  std::lock_guard<std::mutex> g(mu_);
  for (auto& a : asks_)
    if (a->state == LaneAsk::Shown && (lane == 0 || a->lane == lane)) return a;
  return nullptr;
}

std::shared_ptr<LaneAsk> LaneAskQueue::Shown(long id) {
  std::lock_guard<std::mutex> g(mu_);
  for (auto& a : asks_)
    if (a->state == LaneAsk::Shown && a->id == id) return a;
  return nullptr;
}

void LaneAskQueue::Withdraw(int lane) {
  std::lock_guard<std::mutex> g(mu_);
  for (auto it = asks_.begin(); it != asks_.end();) {
    if ((*it)->lane != lane) {
      ++it;
      continue;
    }
    (*it)->answer = ClosedAnswer(**it);
    (*it)->state = LaneAsk::Answered;
    it = asks_.erase(it);
  }
  cv_.notify_all();
}

bool LaneAskQueue::Over(const LaneAsk& a) {
  std::lock_guard<std::mutex> g(mu_);
  return closed_ || a.state == LaneAsk::Answered;
}

void LaneAskQueue::Close() {
  std::lock_guard<std::mutex> g(mu_);
  closed_ = true;
  asks_.clear();
  cv_.notify_all();
}

}  // namespace velmar
