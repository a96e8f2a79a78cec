// Terminal front end: the panel services on standard input and output.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "front/model/panel_model.h"
#include "run/run_face.h"

namespace velmar {

// No command or answer is this long: a longer line is dropped as it is read.
constexpr size_t kTypedLineLimit = 64 * 1024;

// The main panel's lamp `control` as the terminal and the JSON front end name it; none for
// another control.
const char* LightName(int control);

// A popup as it waits for its answer: what a front end shows of it.
struct PopupShown {
  enum Kind { Message, Question, Next } kind = Message;
  std::string title, text;                            // Windows-1252
  std::vector<std::pair<int, std::string>> answers;   // the number typed, the button's label
  int enter = 0;  // the button bound to Enter; 0 none (a popup of one button takes it anyway)
  bool escape = false;                                // "esc" answers it (the close box)
  int keys = 0;                                       // a restart popup: the keys it asks for
};

// Whether the popup `shown` has an answer for `typed` (a line as the terminal takes it: "" for
// Enter, a number, "esc"): Enter where a button is the default, a number among its buttons;
// "esc" always, each popup deciding what it does.
bool PopupTakes(const PopupShown& shown, const std::string& typed);
// Why the popup shown as `id` takes no `typed`, naming the answers it takes (UTF-8).
std::string WhyNotTaken(long id, const PopupShown& shown, const std::string& typed);

// Windows-1252 text as the terminal shows it: UTF-8, control bytes made visible, CR LF and a
// lone CR as line feeds.
std::string TerminalDisplay(const std::string& cp1252);

// What a run shows, written to a terminal: the status text as it comes, tagged lines
// ("[light] data erase on") each on a line of its own, popups with their buttons and prompt.
class TerminalWriter {
 public:
  explicit TerminalWriter(std::ostream& out) : out_(out) {}
  void Print(const std::string& cp1252);
  void Tag(const std::string& tag, const std::string& cp1252);
  // `label` names whose popup it is (a station's lane), UTF-8; empty for none.
  void Popup(const std::string& label, const PopupShown& shown);

 private:
  std::ostream& out_;
  std::mutex mu_;
  bool atLineStart_ = true;
};

// The main panel in a terminal; what the run shows beyond the panel comes as its face.
class TerminalPanels : public ModelPanels, public RunFace {
 public:
  TerminalPanels(Clock& clock, std::istream& in, std::ostream& out) : TerminalPanels(clock, in, out, true) {}
  ~TerminalPanels() override;

  void MessagePopup(const std::string& title, const std::string& message) override;
  int GenericMessagePopup(const std::string& title, const std::string& message,
                          const PopupButtons& buttons) override;
  void RunUserInterface() override;
  bool OpenDocumentInDefaultViewer(const std::string& path) override;
  static const char* Commands();
  void Status(const std::string& cp1252) override { Print(cp1252); }
  void Light(const char* name, bool on) override;
  void Port(const std::string& port) override;
  void Message(const std::string& cp1252) override;
  // The terminal shows the progress; no phase, no ending beyond the status text and popups.
  void Phase(const RunLook&) override {}
  void Progress(int percent, const std::string& elapsed) override;
  void Ended(const RunLook&) override {}

  // A station's lane: what names the lane at the head of each popup, and a call each time a
  // popup is shown and waits for its answer (on the thread that shows it). Set before
  // RunUserInterface.
  std::function<std::string()> popupLabel;
  std::function<void()> onPopup;

 protected:
  // A front end that overrides what the reader calls starts the reader once it is whole,
  // and stops it before it goes.
  TerminalPanels(Clock& clock, std::istream& in, std::ostream& out, bool startReader);
  void StartReader();
  void StopReader();
  using Shown = PopupShown;
  // `id` names this showing of a popup among every one shown (from 1).
  virtual void Show(long id, const std::string& label, const Shown& shown);
  virtual void Print(const std::string& cp1252);  // status text, as it comes
  virtual void Note(const std::string& text) { Print(text); }  // the front end's own words
  // A typed line: a command word or an answer in the terminal's grammar, and the id of the
  // popup it answers (0: the one that waits, or the next).
  struct Typed {
    std::string text;
    long ask = 0;
  };
  // What a typed line stands for; none when the line is to be dropped.
  virtual std::optional<Typed> Read(const std::string& line) { return Typed{line}; }
  // A front end for programs: an answer the popup has no button for, or one by an id that does
  // not wait, is refused (Refused says why) and the popup waits on under its id. The
  // terminal asks a question again instead.
  virtual bool Strict() const { return false; }
  virtual void Refused(const std::string& /*line*/, const std::string& /*why*/) {}
  // A line longer than kTypedLineLimit: not read, and its bytes not kept; `length` bytes
  // without its line feed.
  virtual void TooLong(size_t length);
  void OnRefused(const std::string& why) override { Print(why + "\n"); }  // the loader's words
  bool AwaitNext(int panel) override;
  void OnCallbackPopup(int panel) override;

 private:
  void Reader();
  // Blocks until the next input line; false at end of input.
  bool WaitLine(std::string* line);
  void PumpCallbackPopup();
  long ShowPopup(const Shown& shown);
  // Strict: whether the popup `id` takes `line`; if not, it is refused and the popup waits on.
  bool Takes(long id, const Shown& shown, const std::string& line);
  // The popup `id` waits for an answer again, unless one is queued for it.
  void Reopen(long id, const Shown& shown);
  Shown NextPopup(int panel, bool escape);
  void Command(const std::string& line);

  std::istream& in_;
  TerminalWriter writer_;
  std::mutex outMu_;  // what the progress line shows
  std::string lastProgress_;

  std::mutex lineMu_;
  std::condition_variable lineCv_;
  int waiters_ = 0;
  std::deque<std::string> lines_;
  bool eof_ = false;
  int callbackPopup_ = 0;
  long callbackId_ = 0;
  Shown callbackShown_;
  // Under lineMu_: the ids given so far, and the popup that waits with no answer queued for
  // it (0 none), the only one an answer by id reaches.
  long lastId_ = 0, open_ = 0;
  Shown openShown_;
  std::chrono::steady_clock::time_point lastAnswer_ = std::chrono::steady_clock::now();
  std::thread reader_;
  bool readerStopped_ = false;
  std::atomic<bool> started_{false};
  bool running_ = false;                  // under lineMu_: the main panel takes commands
  std::deque<std::string> earlyCommands_;  // typed before that, kept in order
  bool replayed_ = false;                  // under lineMu_: those have been posted
  std::atomic<bool> stopping_{false};
  // Outlives this object: a reader left blocked on a live input when the program ends
  // handles a line only while it holds the gate and the object is still there.
  struct Gate {
    std::mutex mu;
    bool alive = true;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

}  // namespace velmar
