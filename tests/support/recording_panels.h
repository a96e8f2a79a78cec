// Panel services for tests: the in-memory model, popups answered from a script,
// every popup remembered.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "front/model/panel_model.h"
#include "catalogue/controls.h"

namespace velmar::test {

struct Popup {
  std::string title, text;
  PopupButtons buttons;
  bool generic = false;
};

class RecordingPanels : public ModelPanels {
 public:
  explicit RecordingPanels(Clock& clock, double timerInterval = 1.0) : ModelPanels(clock, timerInterval) {}

  int LoadPanel(int resource) override {
    if (failLoad) return -12;
    int h = ModelPanels::LoadPanel(resource);
    if (resource == kResMainPanel) {
      mainPanel = h;
      if (int c = commitOnLoad.exchange(0)) PostCommit(h, c);
    }
    return h;
  }
  // The main panel last loaded, and a button to press on the next one loaded (a program
  // started again in the same test, whose panel is not the first one's).
  std::atomic<int> mainPanel{1};
  std::atomic<int> commitOnLoad{0};
  void MessagePopup(const std::string& title, const std::string& message) override {
    Remember({title, message, {}, false});
  }
  int GenericMessagePopup(const std::string& title, const std::string& message, const PopupButtons& b) override {
    Remember({title, message, b, true});
    if (onGeneric) onGeneric(message);
    std::lock_guard<std::mutex> g(scriptMu_);
    if (!genericAnswers.empty()) {
      int a = genericAnswers.front();
      genericAnswers.pop_front();
      return a;
    }
    return b.enter ? b.enter : 1;
  }
  bool OpenDocumentInDefaultViewer(const std::string& path) override {
    openedDocument = path;
    return viewerWorks;
  }
  bool viewerWorks = true;
  // The main panel (and a station's) is kept after it is discarded, so a test can read it
  // after main.
  void DiscardPanel(int panel) override {
    ++discarded;
    if (ResourceOf(panel) != kResMainPanel && ResourceOf(panel) != kResStationPanel) ModelPanels::DiscardPanel(panel);
  }
  int discarded = 0;

  std::vector<Popup> Popups() {
    std::lock_guard<std::mutex> g(scriptMu_);
    return popups_;
  }
  // A program started again in the same test: only its own popups count from here on.
  void ForgetPopups() {
    std::lock_guard<std::mutex> g(scriptMu_);
    popups_.clear();
    instructions_.clear();
  }
  // Texts of every popup, in order.
  std::vector<std::string> PopupTexts() {
    std::vector<std::string> t;
    for (auto& p : Popups()) t.push_back(p.text);
    return t;
  }

  bool failLoad = false;
  std::function<void(const std::string& text)> onGeneric;  // before the scripted answer
  std::deque<int> genericAnswers;  // answers of GenericMessagePopup, in order
  // Called when the worker waits on a popup's Next: true presses Next, false closes.
  std::function<bool(int panel, const std::string& text)> onNext = [](int, const std::string&) { return true; };
  // The instruction popup shown from the main thread: press its Next at once.
  bool autoNextInstruction = true;
  std::string openedDocument;
  int nextWaits = 0;

 protected:
  bool AwaitNext(int panel) override {
    ++nextWaits;
    return onNext(panel, Text(panel, POPUP_TEXT));
  }
  void OnCallbackPopup(int panel) override {
    {
      std::lock_guard<std::mutex> g(scriptMu_);
      instructions_.push_back(Text(panel, POPUP_TEXT));
    }
    if (autoNextInstruction) PostCommit(panel, POPUP_NEXT);
  }

 public:
  // The texts of the instruction popups shown, in order.
  std::vector<std::string> Instructions() {
    std::lock_guard<std::mutex> g(scriptMu_);
    return instructions_;
  }

 private:
  void Remember(Popup p) {
    std::lock_guard<std::mutex> g(scriptMu_);
    popups_.push_back(std::move(p));
  }
  std::mutex scriptMu_;
  std::vector<Popup> popups_;
  std::vector<std::string> instructions_;
};

}  // namespace velmar::test
