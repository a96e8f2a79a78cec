// What a station's lanes ask of the technician, in one queue for every lane. The window
// shows the asks one at a time, oldest first, while the other lanes run on; the terminal
// shows each as it comes and gives a typed answer to the one that has waited longest.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/panel.h"

namespace velmar {

struct LaneAsk {
  // Restart: the technician restarts the instrument, then says so. Instruction: plug the
  // instrument in and start it in its bootloader (it may be closed instead).
  enum Kind { Restart, Instruction, Message, Question } kind = Message;
  // Queued: waits its turn. Turn: it is to be shown next; its lane makes ready (empties its
  // line for a restart check). Ready: may be shown. Shown, Answered.
  enum State { Queued, Turn, Ready, Shown, Answered } state = Queued;
  long id = 0;  // given by the queue: one question among every lane's
  int lane = 0;
  int resource = 0;      // Restart, Instruction: the popup's panel file
  int keys = 0;          // Restart, Instruction: the keys the technician holds (3 or 4)
  bool option = false;   // Restart: the popup's option box is ticked (production mode)
  std::string title, text, nextLabel;  // Windows-1252
  PopupButtons buttons;  // Question
  int answer = 0;        // Restart, Instruction: 1 Next, 0 closed; Question: the button; Message: 1
};

// The answer `typed` (a line as the terminal takes it: "" for Enter, a number, "esc") gives
// `ask`; -1 when it answers nothing (a button the popup has not).
int TypedAnswer(const LaneAsk& ask, const std::string& typed);
// What `ask` gets when the technician can no longer answer (the station closes, the input ends).
int ClosedAnswer(const LaneAsk& ask);

class LaneAskQueue {
 public:
  // `oneAtATime`: the window's way, one ask out of the queue at a time, given its turn by
  // Current. Otherwise each ask has its turn as it comes, for a terminal that shows them all.
  explicit LaneAskQueue(bool oneAtATime = true) : oneAtATime_(oneAtATime) {}
  bool OneAtATime() const { return oneAtATime_; }

  // Queues `a` with an id of its own; the queue keeps the order they came in.
  std::shared_ptr<LaneAsk> Push(LaneAsk a);
  // The lane's side: true once `a` has its turn (or is already shown or answered), false
  // when the station closes first.
  bool WaitTurn(LaneAsk& a);
  void MakeReady(LaneAsk& a);
  // Waits for the answer; `closed` when the station closes first.
  int WaitAnswer(LaneAsk& a, int closed);

  // The window's side, on its thread. The ask to show now: the one whose lane has made it
  // ready, or the oldest queued one given its turn if it needs nothing made ready; null while
  // one is shown or being made ready, or nothing waits.
  std::shared_ptr<LaneAsk> Current();
  void Show(LaneAsk& a);
  void Answer(LaneAsk& a, int answer);
  // A lane's asks that wait for the technician (queued or shown).
  int Waiting(int lane);
  // The terminal's side: the shown ask that has waited longest, of `lane` (0: of any lane);
  // the shown ask `id`. Null when there is none.
  std::shared_ptr<LaneAsk> Oldest(int lane = 0);
  std::shared_ptr<LaneAsk> Shown(long id);
  // The asks of `lane` that wait are answered closed (the lane leaves).
  void Withdraw(int lane);
  // Every wait ends; asks pushed later are answered closed at once.
  void Close();
  // `a` has its answer (given, withdrawn or closed): a window takes it down.
  bool Over(const LaneAsk& a);

 private:
  const bool oneAtATime_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<LaneAsk>> asks_;
  long lastId_ = 0;
  bool closed_ = false;
};

}  // namespace velmar
