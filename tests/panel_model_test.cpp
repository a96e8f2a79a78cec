// The panel model's one dispatch, which every front end forwards its input to.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "front/model/panel_model.h"
#include "support/fixtures.h"
#include "support/timing.h"
#include "catalogue/controls.h"

namespace velmar::test {
namespace {

// A front end that only forwards: clicks go to the model's dispatch, as a window's do.
class ForwardingPanels : public ModelPanels {
 public:
  using ModelPanels::ModelPanels;
  void Click(int panel, int control) { Dispatch({panel, control, EVENT_COMMIT}); }
  void MessagePopup(const std::string&, const std::string&) override {}
  int GenericMessagePopup(const std::string&, const std::string&, const PopupButtons& b) override { return b.escape; }

 protected:
  bool AwaitNext(int panel) override { return AwaitCommit(panel, POPUP_NEXT); }
};

class Dispatch : public ::testing::Test {
 protected:
  Dispatch() : ui(clock) {
    main = ui.LoadPanel(kResMainPanel);
    popup = ui.LoadPanel(kResRestartPopup);
  }
  // The worker's wait for Next, on its own thread, with a bound.
  std::future<bool> WorkerWaits() {
    return std::async(std::launch::async, [this] {
      int p = 0, c = 0;
      bool ok = ui.GetUserEvent(&p, &c);
      return ok && p == popup && c == POPUP_NEXT;
    });
  }
  FakeClock clock;
  ForwardingPanels ui;
  int main = 0, popup = 0;
};

TEST_F(Dispatch, CallbackTakesTheClickElseTheWaitingWorkerDoes) {
  int calls = 0;
  ui.InstallCtrlCallback(main, MAIN_UPGRADE, [&](int, int, int e) { return calls += e == EVENT_COMMIT; });
  ui.Click(main, MAIN_UPGRADE);
  EXPECT_EQ(calls, 1);

  ui.InstallPopup(popup);
  auto waited = WorkerWaits();
  ui.Click(popup, POPUP_NEXT);
  ASSERT_EQ(waited.wait_for(Limit(10)), std::future_status::ready);
  EXPECT_TRUE(waited.get());
}

TEST_F(Dispatch, AClickOnAnEarlierPopupNeverAnswersTheNextOne) {
  ui.InstallPopup(popup);
  ui.Click(popup, POPUP_NEXT);  // answered nothing: no one waited
  ui.RemovePopup();
  ui.InstallPopup(popup);
  auto waited = WorkerWaits();
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  ui.Click(popup, POPUP_NEXT);
  ASSERT_EQ(waited.wait_for(Limit(10)), std::future_status::ready);
  EXPECT_TRUE(waited.get());
}

TEST_F(Dispatch, ADimmedControlNeitherCallsBackNorAnswers) {
  int calls = 0;
  ui.InstallCtrlCallback(main, MAIN_UPGRADE, [&](int, int, int) { return ++calls; });
  ui.SetDimmed(main, MAIN_UPGRADE, true);
  ui.Click(main, MAIN_UPGRADE);
  EXPECT_EQ(calls, 0);

  ui.InstallPopup(popup);
  ui.SetDimmed(popup, POPUP_NEXT, true);
  auto waited = WorkerWaits();
  ui.Click(popup, POPUP_NEXT);
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  ui.QuitUserInterface();  // the interface closing ends the wait, as no Next
  ASSERT_EQ(waited.wait_for(Limit(10)), std::future_status::ready);
  EXPECT_FALSE(waited.get());
}

}  // namespace
}  // namespace velmar::test
