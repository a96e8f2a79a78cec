// What a worker asks of a window, in the scenarios each window's suite answers in its own
// way: a yes/no question while the main panel's timer ticks, and a restart popup's Next.
#pragma once

#include <atomic>
#include <future>
#include <thread>
#include <utility>

#include "platform/panel.h"
#include "catalogue/controls.h"

namespace velmar::test {

class WorkerAsks {
 public:
  // Oui is bound to Enter, Non to Escape and has the focus.
  WorkerAsks(PanelServices& ui, int panel) {
    ui.InstallCtrlCallback(panel, MAIN_TIMER, [this](int, int, int e) {
      if (e == EVENT_TIMER_TICK) ++ticks;
      return 0;
    });
    ui.SetTimerEnabled(panel, MAIN_TIMER, true);
    result = answer_.get_future();
    worker_ = std::thread([this, &ui] {
      PopupButtons b;
      b.b1 = "Oui";
      b.b2 = "Non";
      b.enter = 1;
      b.escape = 2;
      b.active = 2;
      answer_.set_value(ui.GenericMessagePopup("ATTENTION !", "Voulez-vous ?", b));
    });
  }
  ~WorkerAsks() { Join(); }
  void Join() {
    if (worker_.joinable()) worker_.join();
  }

  std::atomic<int> ticks{0};
  std::future<int> result;

 private:
  std::promise<int> answer_;
  std::thread worker_;
};

// The worker shows popup `panel` and waits for its Next: `result` is the panel and control
// the wait returned, or panel -1 when the interface closed instead.
class WorkerWaitsForNext {
 public:
  WorkerWaitsForNext(PanelServices& ui, int panel) {
    result = answer_.get_future();
    worker_ = std::thread([this, &ui, panel] {
      ui.InstallPopup(panel);
      int pa = 0, c = 0;
      bool ok = ui.GetUserEvent(&pa, &c);
      answer_.set_value({ok ? pa : -1, c});
    });
  }
  ~WorkerWaitsForNext() { Join(); }
  void Join() {
    if (worker_.joinable()) worker_.join();
  }

  std::future<std::pair<int, int>> result;

 private:
  std::promise<std::pair<int, int>> answer_;
  std::thread worker_;
};

}  // namespace velmar::test
