#include "front/terminal/panel_terminal.h"

#include <chrono>
#include <cstdlib>
#include <iostream>

#include "platform/system.h"
#include "catalogue/catalogue.h"
#include "catalogue/controls.h"

namespace velmar {
std::string TerminalDisplay(const std::string& cp1252) {
  std::string u = Cp1252ToUtf8(VisibleControls(cp1252)), out;
  for (size_t i = 0; i < u.size(); ++i) {
    if (u[i] == '\r') {
      if (i + 1 < u.size() && u[i + 1] == '\n') continue;
      out += '\n';
    } else {
      out += u[i];
    }
  }
  return out;
}

bool PopupTakes(const PopupShown& shown, const std::string& typed) {
  if (typed == "esc") return true;
  if (typed.empty()) return shown.enter != 0 || shown.answers.size() == 1;
  if (typed.find_first_not_of("0123456789") != std::string::npos) return false;
  const long n = std::strtol(typed.c_str(), nullptr, 10);  // a long run of digits saturates
  for (const auto& answer : shown.answers)
    if (answer.first == n) return true;
  return false;
}

std::string WhyNotTaken(long id, const PopupShown& shown, const std::string& typed) {
  std::string why = "ask " + std::to_string(id) + (typed.empty() ? " has no default" : " has no answer " + typed) + ": answer ";
  for (size_t i = 0; i < shown.answers.size(); ++i) {
    if (i > 0) why += i + 1 == shown.answers.size() && !shown.escape ? " or " : ", ";
    why += std::to_string(shown.answers[i].first) + " (" + Cp1252ToUtf8(shown.answers[i].second) + ")";
  }
  if (shown.escape) why += " or \"esc\"";
  return why;
}

const char* LightName(int control) {
  switch (control) {
    case MAIN_DATA_ERASE: return "data erase";
    case MAIN_DATA_WRITE: return "data write";
    case MAIN_APPLI_ERASE: return "appli erase";
    case MAIN_APPLI_WRITE: return "appli write";
    case MAIN_MEASURE_ERASE: return "measure erase";
    case MAIN_MEASURE_WRITE: return "measure write";
    case MAIN_BOOT_LED: return "boot";
    default: return nullptr;
  }
}

TerminalPanels::TerminalPanels(Clock& clock, std::istream& in, std::ostream& out, bool startReader)
    : ModelPanels(clock), in_(in), writer_(out) {
  if (startReader) StartReader();
}

void TerminalPanels::StartReader() { reader_ = std::thread(&TerminalPanels::Reader, this); }

TerminalPanels::~TerminalPanels() { StopReader(); }

void TerminalPanels::StopReader() {
  if (readerStopped_) return;
  readerStopped_ = true;
  {
    std::lock_guard<std::mutex> g(lineMu_);
    stopping_ = true;
    lineCv_.notify_all();
  }
  if (!reader_.joinable()) return;
  bool ended;
  {
    std::unique_lock<std::mutex> lk(lineMu_);
    ended = lineCv_.wait_for(lk, std::chrono::seconds(1), [&] { return eof_; });
  }
  if (!ended) {
    // A reader still blocked on a live input cannot be woken; the process is ending. Shut
    // its gate, unless its input ended meanwhile: then it finishes here.
    std::lock_guard<std::mutex> g(gate_->mu);
    std::lock_guard<std::mutex> l(lineMu_);
    ended = eof_;
    if (!ended) gate_->alive = false;
  }
  if (ended)
    reader_.join();
  else
    reader_.detach();
}

const char* TerminalPanels::Commands() {
  return "commands: upgrade, cleanup, exit, about, help, lang fr|en|de\n"
         "popups: Enter = default button, a number = that button, esc = Escape\n";
}

void TerminalWriter::Print(const std::string& cp1252) {
  std::string s = TerminalDisplay(cp1252);
  if (s.empty()) return;
  std::lock_guard<std::mutex> g(mu_);
  out_ << s << std::flush;
  atLineStart_ = s.back() == '\n';
}

void TerminalWriter::Tag(const std::string& tag, const std::string& cp1252) {
  std::lock_guard<std::mutex> g(mu_);
  if (!atLineStart_) out_ << '\n';
  out_ << '[' << tag << "] " << TerminalDisplay(cp1252) << '\n' << std::flush;
  atLineStart_ = true;
}

void TerminalWriter::Popup(const std::string& label, const PopupShown& shown) {
  std::string buttons;
  if (shown.kind == PopupShown::Message) {
    buttons = "[Enter] OK\n";
  } else if (shown.kind == PopupShown::Next) {
    buttons = "[Enter] " + TerminalDisplay(shown.answers.front().second) + (shown.escape ? "   [esc] close\n" : "\n");
  } else {
    for (const auto& [n, name] : shown.answers)
      buttons += "[" + std::to_string(n) + "] " + TerminalDisplay(name) + (shown.enter == n ? " (Enter)" : "") + "\n";
  }
  std::lock_guard<std::mutex> g(mu_);
  if (!atLineStart_) out_ << '\n';
  out_ << "+--- " << (label.empty() ? "" : label + (shown.title.empty() ? "" : " | ")) << TerminalDisplay(shown.title) << '\n'
       << TerminalDisplay(shown.text) << '\n' << buttons << "> " << std::flush;
  atLineStart_ = true;
}

void TerminalPanels::Print(const std::string& cp1252) { writer_.Print(cp1252); }

void TerminalPanels::Port(const std::string& port) { writer_.Tag("port", port); }

void TerminalPanels::Message(const std::string& text) {
  // The blinking warning would flood a terminal; show only real messages.
  if (text.find_first_not_of(' ') == std::string::npos) return;
  static thread_local std::string last;
  if (text == last) return;
  last = text;
  writer_.Tag("message", text);
}

void TerminalPanels::Light(const char* name, bool on) { writer_.Tag("light", std::string(name) + (on ? " on" : " off")); }

void TerminalPanels::Progress(int percent, const std::string& elapsed) {
  const std::string label = std::to_string(percent) + " %";
  {
    std::lock_guard<std::mutex> g(outMu_);
    if (label == lastProgress_) return;
    lastProgress_ = label;
  }
  writer_.Tag("progress", elapsed.empty() ? label : label + "  (" + elapsed + ")");
}

void TerminalPanels::Show(long, const std::string& label, const Shown& shown) { writer_.Popup(label, shown); }

// It waits for its answer from here on, before it is shown: an answer by its id may come back
// as soon as it is.
long TerminalPanels::ShowPopup(const Shown& shown) {
  long id;
  {
    std::lock_guard<std::mutex> g(lineMu_);
    id = ++lastId_;
    open_ = lines_.empty() ? id : 0;
    openShown_ = shown;
  }
  Show(id, popupLabel ? popupLabel() : std::string(), shown);
  if (onPopup) onPopup();
  return id;
}

void TerminalPanels::Reopen(long id, const Shown& shown) {
  std::lock_guard<std::mutex> g(lineMu_);
  if (!lines_.empty()) return;  // the next line queued is its answer
  open_ = id;
  openShown_ = shown;
}

bool TerminalPanels::Takes(long id, const Shown& shown, const std::string& line) {
  if (!Strict() || PopupTakes(shown, line)) return true;
  // Only a line typed ahead of its popup gets here; one typed while it waited was refused as read.
  Refused(line, WhyNotTaken(id, shown, line));
  Reopen(id, shown);
  return false;
}

namespace {

bool IsAnswer(const std::string& line) {
  if (line.empty() || line == "esc") return true;
  return line.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

bool TerminalPanels::WaitLine(std::string* line) {
  std::unique_lock<std::mutex> lk(lineMu_);
  ++waiters_;
  lineCv_.wait(lk, [&] { return !lines_.empty() || eof_; });
  --waiters_;
  if (lines_.empty()) return false;
  *line = lines_.front();
  lines_.pop_front();
  lastAnswer_ = std::chrono::steady_clock::now();
  return true;
}

void TerminalPanels::PumpCallbackPopup() {
  for (;;) {
    int popup;
    std::string line;
    bool close = false, taken;
    long id;
    Shown shown;
    {
      std::lock_guard<std::mutex> g(lineMu_);
      popup = callbackPopup_;
      if (!popup || waiters_ > 0 || TopPopup() != popup) return;
      if (lines_.empty()) {
        if (!eof_) return;
        close = true;  // end of input is the close box
      } else {
        line = lines_.front();
        lines_.pop_front();
        lastAnswer_ = std::chrono::steady_clock::now();
      }
      id = callbackId_;
      shown = callbackShown_;
      taken = close || !Strict() || PopupTakes(shown, line);
      if (taken) callbackPopup_ = 0;
    }
    if (!taken) {
      Takes(id, shown, line);  // refused: it stays up, for the next line
      continue;
    }
    if (close || line == "esc")
      PostClose(popup);
    else
      PostCommit(popup, POPUP_NEXT);
    return;
  }
}

void TerminalPanels::MessagePopup(const std::string& title, const std::string& message) {
  Shown shown;
  shown.title = title, shown.text = message;
  shown.answers = {{1, "OK"}};
  shown.enter = 1;
  const long id = ShowPopup(shown);
  std::string line;
  while (WaitLine(&line) && !Takes(id, shown, line)) {
  }
}

int TerminalPanels::GenericMessagePopup(const std::string& title, const std::string& message,
                                        const PopupButtons& b) {
  Shown shown;
  shown.kind = Shown::Question;
  shown.title = title, shown.text = message;
  const std::string* labels[] = {&b.b1, &b.b2, &b.b3};
  int count = 0, only = 0;
  for (int i = 0; i < 3; ++i) {
    if (labels[i]->empty()) continue;
    ++count;
    only = i + 1;
    shown.answers.push_back({i + 1, *labels[i]});
  }
  shown.enter = b.enter;
  shown.escape = true;
  long id = ShowPopup(shown);
  for (;;) {
    std::string line;
    if (!WaitLine(&line) || line == "esc") return b.escape;  // end of input is the close box
    if (!Takes(id, shown, line)) continue;  // refused; it waits on under its id
    if (line.empty()) {
      if (b.enter) return b.enter;
      if (count == 1) return only;
    } else {
      long n = std::strtol(line.c_str(), nullptr, 10);  // a long run of digits saturates
      if (n >= 1 && n <= 3 && !labels[n - 1]->empty()) return static_cast<int>(n);
    }
    id = ShowPopup(shown);  // the terminal asks again
  }
}

// A restart popup (three keys) or the instruction popup (four keys, or plugging in).
TerminalPanels::Shown TerminalPanels::NextPopup(int panel, bool escape) {
  Shown shown;
  shown.kind = Shown::Next;
  shown.text = Text(panel, POPUP_TEXT);
  const std::string label = Label(panel, POPUP_NEXT);
  shown.answers = {{1, label.empty() ? "Next..." : label}};
  shown.enter = 1;
  shown.escape = escape;
  shown.keys = ResourceOf(panel) == kResRestartPopup ? 3 : 4;
  return shown;
}

bool TerminalPanels::AwaitNext(int panel) {
  const Shown shown = NextPopup(panel, false);
  const long id = ShowPopup(shown);
  for (;;) {
    std::string line;
    if (!WaitLine(&line) || line == "esc") return false;
    if (!Takes(id, shown, line)) continue;
    if (line.empty() || line == "1") return true;
  }
}

void TerminalPanels::OnCallbackPopup(int panel) {
  const Shown shown = NextPopup(panel, true);
  const long id = ShowPopup(shown);
  {
    std::lock_guard<std::mutex> g(lineMu_);
    callbackPopup_ = panel;
    callbackId_ = id;
    callbackShown_ = shown;
  }
  PumpCallbackPopup();
}

bool TerminalPanels::OpenDocumentInDefaultViewer(const std::string& path) {
  writer_.Tag("help", (OpenInDefaultViewer(path) ? "opened " : "see ") + path);
  return true;  // the path is on the screen
}

void TerminalPanels::Command(const std::string& line) {
  {
    // A command typed (or piped) before the main panel runs waits for it.
    std::lock_guard<std::mutex> g(lineMu_);
    if (!running_) {
      earlyCommands_.push_back(line);
      return;
    }
  }
  int p = MainPanel();
  if (line == "upgrade") PostCommit(p, MAIN_UPGRADE);
  else if (line == "cleanup") PostCommit(p, MAIN_CLEANUP);
  else if (line == "exit") PostCommit(p, MAIN_EXIT);
  else if (line == "about") PostCommit(p, MAIN_ABOUT);
  else if (line == "help") {
    Note(Commands());
    PostCommit(p, MAIN_HELP);
  } else if (line == "lang fr") PostCommit(p, MAIN_LANG_FR);
  else if (line == "lang en") PostCommit(p, MAIN_LANG_EN);
  else if (line == "lang de") PostCommit(p, MAIN_LANG_DE);
  else Note("unknown command '" + line + "'\n" + Commands());
}

namespace {

// A line of `in` without its line feed, at most kTypedLineLimit bytes kept: a longer one is
// read to its end and dropped, its length in `length`. False at the end of input.
bool ReadTypedLine(std::istream& in, std::string* line, size_t* length) {
  line->clear();
  *length = 0;
  std::streambuf* sb = in.rdbuf();
  bool any = false;
  for (;;) {
    const int c = sb ? sb->sbumpc() : std::char_traits<char>::eof();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      break;
    }
    any = true;
    if (c == '\n') break;
    ++*length;
    if (*length <= kTypedLineLimit) line->push_back(static_cast<char>(c));
  }
  if (*length > kTypedLineLimit) {
    line->clear();
    line->shrink_to_fit();
  }
  return any;
}

}  // namespace

void TerminalPanels::TooLong(size_t length) {
  Note("a line of " + std::to_string(length) + " bytes was not read: longer than " +
       std::to_string(kTypedLineLimit / 1024) + " KiB\n");
}

// Command words go to the main panel at once; answers (Enter, a number, esc) wait in
// order for the popups, so a script can type ahead of them.
void TerminalPanels::Reader() {
  // Taken under the lock the destructor takes: a reader left blocked on a live terminal
  // when the program ends touches nothing of this object while it waits.
  std::istream* in;
  std::shared_ptr<Gate> gate;
  {
    std::lock_guard<std::mutex> g(lineMu_);
    in = &in_;
    gate = gate_;
  }
  std::string typed;
  size_t length = 0;
  while (ReadTypedLine(*in, &typed, &length)) {
    std::lock_guard<std::mutex> open(gate->mu);
    if (!gate->alive) return;  // the object is gone: a line after the program's end
    if (length > kTypedLineLimit) {
      TooLong(length);
      continue;
    }
    if (!typed.empty() && typed.back() == '\r') typed.pop_back();
    const std::optional<Typed> read = Read(typed);
    if (!read) continue;
    const std::string& line = read->text;
    if (read->ask != 0 || IsAnswer(line)) {
      // An answer reaches the popup that waits for one, or one shown later when it was typed
      // ahead; by its id, only that popup while it waits. Decided here, as it is read: a late
      // answer must not be queued for whatever popup comes next.
      std::string why;
      {
        std::lock_guard<std::mutex> g(lineMu_);
        if (read->ask != 0 && read->ask != open_)
          why = "not the id of the question that waits";
        else if (Strict() && open_ != 0 && !PopupTakes(openShown_, line))
          why = WhyNotTaken(open_, openShown_, line);  // it waits on under its id
        if (why.empty()) {
          lines_.push_back(line);
          open_ = 0;  // answered
          lineCv_.notify_all();
        }
      }
      if (!why.empty()) {
        Refused(typed, why);
        continue;
      }
      PumpCallbackPopup();
    } else {
      Command(line);
    }
  }
  {
    std::lock_guard<std::mutex> open(gate->mu);
    if (!gate->alive) return;
    std::lock_guard<std::mutex> g(lineMu_);
    eof_ = true;
    lineCv_.notify_all();
  }
  // End of input is the window's close box, once the answers typed ahead are used up (or
  // no popup has wanted one for a while). Refused while the worker runs, so ask again.
  // Never before every command read has been handled: a close queued ahead of a command
  // would end the program without running it, and a script would read success.
  while (!Quitting() && !stopping_) {
    PumpCallbackPopup();
    bool close;
    {
      std::lock_guard<std::mutex> g(lineMu_);
      bool idle = std::chrono::steady_clock::now() - lastAnswer_ > std::chrono::seconds(2);
      close = replayed_ && (lines_.empty() || (idle && waiters_ == 0));
    }
    if (close && TopPopup() == 0 && Idle()) PostClose(MainPanel());
    std::unique_lock<std::mutex> lk(lineMu_);
    lineCv_.wait_for(lk, std::chrono::milliseconds(200), [&] { return stopping_.load(); });
  }
}

void TerminalPanels::RunUserInterface() {
  if (!started_.exchange(true)) Note(Commands());
  std::deque<std::string> early;
  {
    std::lock_guard<std::mutex> g(lineMu_);
    running_ = true;
    early.swap(earlyCommands_);
  }
  for (const std::string& line : early) Command(line);
  {
    std::lock_guard<std::mutex> g(lineMu_);
    replayed_ = true;
  }
  ModelPanels::RunUserInterface();
}

}  // namespace velmar
