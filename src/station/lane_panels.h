// A lane's panels in the station's window: the lane's loader runs on the panel model alone,
// and what it asks of the technician (its popups) waits in one queue the window shows from,
// one at a time, oldest first, while the other lanes run on.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "front/model/panel_model.h"

namespace velmar {

struct LaneAsk {
  enum Kind { Next, CallbackNext, Message, Question } kind = Next;
  // Queued: waits its turn. Turn: the window means to show it next; its lane makes ready
  // (empties its line for a restart check). Ready: may be shown. Shown, Answered.
  enum State { Queued, Turn, Ready, Shown, Answered } state = Queued;
  int lane = 0;
  int resource = 0, panel = 0;  // the popup's resource and the lane's panel (Next kinds)
  std::string title, text, nextLabel;
  PopupButtons buttons;  // Question
  int answer = 0;        // Next kinds: 1 Next, 0 closed; Question: the button; Message: 1
  // CallbackNext: gives the answer to the lane's loop; -1 when the lane took its popup down itself.
  std::function<void(int answer)> onAnswer;
};

class LaneAskQueue {
 public:
  // Queues `a`; the queue keeps the order they came in.
  std::shared_ptr<LaneAsk> Push(LaneAsk a);
  // The lane's side: true once `a` has its turn, false when the station closes.
  bool WaitTurn(LaneAsk& a);
  void MakeReady(LaneAsk& a);
  // Waits for the answer; `closed` when the station closes first.
  int WaitAnswer(LaneAsk& a, int closed);

  // The window's side, on its thread. The ask to show now: the one whose lane has made it
  // ready, or the oldest queued one given its turn if it needs nothing made ready; null while
  // one is shown or being made ready, or nothing waits. One ask is out of the queue at a time.
  std::shared_ptr<LaneAsk> Current();
  void Show(LaneAsk& a);
  void Answer(LaneAsk& a, int answer);
  // A lane's asks that wait for the technician (queued or shown).
  int Waiting(int lane);
  // Every wait ends; asks pushed later are answered closed at once.
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<LaneAsk>> asks_;
  bool closed_ = false;
};

// The lane's panels: the model, with popups going through the queue.
class LanePanels : public ModelPanels {
 public:
  // `beforeShown` runs on the thread that waits for a popup, when it is the popup's turn to
  // be shown: what a check of the technician's action must not see from before is dropped then.
  LanePanels(Clock& clock, LaneAskQueue& asks, int lane, std::function<void()> beforeShown)
      : ModelPanels(clock), asks_(asks), lane_(lane), beforeShown_(std::move(beforeShown)) {}

  void MessagePopup(const std::string& title, const std::string& message) override;
  int GenericMessagePopup(const std::string& title, const std::string& message, const PopupButtons& b) override;
  bool OpenDocumentInDefaultViewer(const std::string&) override { return false; }
  // The lane loader's main panel once it is loaded; 0 before and after.
  int Main() { return MainPanel(); }

 protected:
  bool AwaitNext(int panel) override;
  void OnCallbackPopup(int panel) override;

 private:
  LaneAskQueue& asks_;
  int lane_;
  std::function<void()> beforeShown_;
};

}  // namespace velmar
