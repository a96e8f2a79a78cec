// A worker asks a yes/no question while the main panel's timer counts its ticks: the
// scenario each window's suite answers in its own way.
#pragma once

#include <atomic>
#include <future>
#include <thread>

#include "platform/panel.h"
#include "ui/controls.h"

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

}  // namespace velmar::test
