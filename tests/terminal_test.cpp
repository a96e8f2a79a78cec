// The terminal front end: a person's session typed on standard input.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <sstream>
#include <streambuf>

#include "front/terminal/panel_terminal.h"
#include "support/typed_lines.h"
#include "support/loader_fixture.h"

namespace velmar::test {
namespace {

// Output that a test can wait on.
class WatchedOutput : public std::stringbuf {
 public:
  // Polls every 5 ms and searches everything printed since the start, so text that came before the
  // call matches at once, and a wait for text shown twice is met by its first showing. The limit
  // is stretched by the timeout slack, as Limit does it.
  bool WaitFor(const std::string& text, int seconds = 10) {
    auto end = std::chrono::steady_clock::now() + Limit(seconds);
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard<std::recursive_mutex> g(mu_);
        if (str().find(text) != std::string::npos) return true;
      }
      // Sleeps with the lock released, so the front end's threads can go on printing between two
      // looks.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Returns a copy taken under the lock, since the front end may still be printing.
  std::string Text() {
    std::lock_guard<std::recursive_mutex> g(mu_);
    return str();
  }

 protected:
  // xsputn calls overflow: the lock must be re-entrant.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    return std::stringbuf::xsputn(s, n);
  }
  int_type overflow(int_type c) override {
    std::lock_guard<std::recursive_mutex> g(mu_);
    return std::stringbuf::overflow(c);
  }

 private:
  std::recursive_mutex mu_;
};

// A loader on the real terminal panels, with typed lines as its keyboard, a watched buffer as its
// screen and an empty device list. Tests either run LoaderMain on a second thread or call the
// panels directly.
class Terminal : public ::testing::Test {
 protected:
  Terminal() : in(&input), out(&output), term(clock, in, out), com(clock), devices({}) {
    oldCwd = CurrentDir();
    ChangeDir(dir.path());
    // The four firmware files hold a single "x" each: no test here starts an update, so their
    // content is not put to use.
    std::filesystem::create_directories(dir / "version");
    for (const char* f : {"k7294_at91m55800_flash_VAI.bin", "k7294_at91m55800_flash_VAA.bin",
                          "zantor_mxt_stdln_VAI.mot", "zantor_mxt_stdln_VAA.mot"})
      WriteFile(dir / (std::string("version/") + f), "x");
    Services s{term, com, devices, clock, runner};
    s.programDir = dir.path();
    s.programFile = ProgramPath();
    loader = std::make_unique<Loader>(s);
  }
  ~Terminal() override {
    input.Close();  // lets the front end's reader finish before the input goes away
    ChangeDir(oldCwd);
  }
  // The future comes from std::async, so its destructor blocks until LoaderMain returns: a test
  // has to type "exit" before it lets the future go.
  std::future<int> Main() {
    return std::async(std::launch::async, [this] { return LoaderMain(*loader); });
  }
  // Only waits, so the caller can still take the exit code with get() afterwards.
  static bool Ends(std::future<int>& f) { return f.wait_for(Limit(10)) == std::future_status::ready; }

  // The order of these members matters: the streams are built on the buffers, the panels on the
  // clock and streams, and the loader on all of them. Destruction runs the other way, so the
  // loader goes first and the folder last.
  TempDir dir;
  std::string oldCwd;
  FakeClock clock;
  TypedLines input;
  WatchedOutput output;
  std::istream in;
  std::ostream out;
  TerminalPanels term;
  ComPorts com;
  FixedDeviceLister devices;
  FakeRunner runner;
  std::unique_ptr<Loader> loader;
};

TEST_F(Terminal, LanguageAboutAndExit) {
  auto f = Main();
  ASSERT_TRUE(output.WaitFor("commands: upgrade, cleanup, exit, about, help, lang fr|en|de"));
  input.Type("lang de");
  input.Type("about");
  ASSERT_TRUE(output.WaitFor("+--- Loader f\xC3\xBCr Velmar\n"));
  EXPECT_TRUE(output.WaitFor("Loader version number :   v2.01 \nDate :  "));
  // The empty line is Enter for the About popup, which has to be answered before "exit" can count
  // as a command.
  input.Type("");
  input.Type("exit");
  ASSERT_TRUE(Ends(f));
  EXPECT_EQ(f.get(), 0);
  EXPECT_EQ(loader->st.cfg.langue, 2);
  // The language must also reach the ini file, not just the configuration in memory.
  EXPECT_NE(ReadFile(dir / "Velmar-loader.ini").find("\r\n*\r\n2\r\n*\r\n"), std::string::npos);
}

TEST_F(Terminal, UnknownWordsAreRefusedWithTheList) {
  auto f = Main();
  ASSERT_TRUE(output.WaitFor("commands:"));
  input.Type("flash it");
  EXPECT_TRUE(output.WaitFor("unknown command 'flash it'"));
  input.Type("exit");
  ASSERT_TRUE(Ends(f));
}

// A command whose button is dimmed is refused aloud: a technician typing "upgrade" after a
// failed run must learn why nothing happens.
struct DimmedCase {
  const char* name;
  // GoogleTest finds this by argument-dependent lookup and shows the case's name in a failure
  // instead of the raw bytes of the struct.
  friend void PrintTo(const DimmedCase& c, std::ostream* os) { *os << c.name; }
  bool ended;  // the run has ended (else it runs)
  const char* typed;
  Msg said;
};

class TerminalDimmed : public Terminal, public ::testing::WithParamInterface<DimmedCase> {};

TEST_P(TerminalDimmed, ACommandWhoseButtonIsDimmedSaysWhy) {
  const DimmedCase& c = GetParam();
  auto f = Main();
  ASSERT_TRUE(output.WaitFor("commands:"));
  loader->view->Startable(false);  // as a run's start does
  if (c.ended) loader->view->Ended(RunResult::Failed, "OpStop");
  input.Type(c.typed);
  EXPECT_TRUE(output.WaitFor(std::string(Texte(c.said, 1)) + "\n")) << output.Text();
  input.Type("exit");
  ASSERT_TRUE(Ends(f));
  // Popups open with "+--- ", so its absence from the whole output shows that the refused command
  // opened none.
  EXPECT_EQ(output.Text().find("+--- "), std::string::npos) << "no run began: " << output.Text();
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Terminal, TerminalDimmed,
                         ::testing::Values(DimmedCase{"UpgradeWhileARunRuns", false, "upgrade", Msg::UpdateRunning},
                                           DimmedCase{"CleanUpWhileARunRuns", false, "cleanup", Msg::UpdateRunning},
                                           DimmedCase{"UpgradeAfterAFailedRun", true, "upgrade", Msg::RunEnded},
                                           DimmedCase{"CleanUpAfterAFailedRun", true, "cleanup", Msg::RunEnded}),
                         [](const auto& info) { return std::string(info.param.name); });

struct AnswerCase {
  const char* name;
  friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> typed;  // nothing typed: input ends
  int expected;
};

class TerminalPopup : public Terminal, public ::testing::WithParamInterface<AnswerCase> {};

// Calls the popup without LoaderMain: the expected value is the number of the button chosen, here
// 1 for Enter and 2 for Esc.
TEST_P(TerminalPopup, AnsweredByEnterNumberOrEsc) {
  const AnswerCase& c = GetParam();
  PopupButtons b;
  b.b1 = "Oui";
  b.b2 = "Non";
  b.enter = 1;
  b.escape = 2;
  auto f = std::async(std::launch::async, [&] { return term.GenericMessagePopup("ATTENTION !", "Voulez-vous ?", b); });
  ASSERT_TRUE(output.WaitFor("[2] Non"));
  EXPECT_TRUE(output.WaitFor("[1] Oui (Enter)"));
  for (auto& t : c.typed) input.Type(t);
  // An empty list closes the input, unlike a list with one empty line, which is a press of Enter.
  if (c.typed.empty()) input.Close();
  ASSERT_EQ(f.wait_for(Limit(5)), std::future_status::ready);
  EXPECT_EQ(f.get(), c.expected);
}

// "7" names no button of the two, so the popup asks again and takes the following "1".
INSTANTIATE_TEST_SUITE_P(Popups, TerminalPopup,
                         ::testing::Values(AnswerCase{"Enter", {""}, 1}, AnswerCase{"Number", {"2"}, 2},
                                           AnswerCase{"Esc", {"esc"}, 2}, AnswerCase{"OutOfRangeAsksAgain", {"7", "1"}, 1},
                                           // 2^32 + 2 must not wrap round to button 2.
                                           AnswerCase{"HugeNumberAsksAgain", {"4294967298", "1"}, 1},
                                           AnswerCase{"EndOfInputIsTheCloseBox", {}, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A closed input must not pass for the technician's confirmation: GetUserEvent has to return false
// with the restart popup up, and p and c are then not read.
TEST_F(Terminal, EndOfInputNeverConfirmsARestart) {
  int popup = term.LoadPanel(kResRestartPopup);
  term.SetCtrlVal(popup, POPUP_TEXT, Texte(Msg::Instruc, 1));
  term.InstallPopup(popup);
  auto f = std::async(std::launch::async, [&] {
    int p, c;
    return term.GetUserEvent(&p, &c);
  });
  ASSERT_TRUE(output.WaitFor("As soon as the Velmar beeps"));
  input.Close();
  ASSERT_EQ(f.wait_for(Limit(5)), std::future_status::ready);
  EXPECT_FALSE(f.get());
}

TEST_F(Terminal, AnswersTypedAheadWaitForTheirPopup) {
  input.Type("");  // typed before any popup exists
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto f = Main();
  ASSERT_TRUE(output.WaitFor("commands:"));
  // Called from the test's own thread while LoaderMain runs. The early Enter must still be there
  // for this popup and not be spent on the main panel, because nothing else is typed until the
  // call returns.
  term.MessagePopup("Title", "takes the Enter typed ahead");
  input.Type("exit");
  ASSERT_TRUE(Ends(f));
}

// printf 'about\nexit\n' | velmar-loader --text: words read before the main panel
// exists are kept for it, in order.
TEST_F(Terminal, CommandsTypedBeforeThePanelIsReadyAreKept) {
  // The empty line between the two commands answers the About popup.
  input.Type("about");
  input.Type("");
  input.Type("exit");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the reader has them all
  auto f = Main();
  ASSERT_TRUE(Ends(f));
  EXPECT_EQ(f.get(), 0);
  EXPECT_NE(output.Text().find("Loader version number"), std::string::npos);
}

TEST_F(Terminal, ProgressAndLightsAreTaggedLines) {
  // The carriage return that ends a status text comes out as a newline.
  term.Status("prod\r");
  term.Progress(42, "01:02");
  term.Progress(42, "01:03");  // the same percent: not repeated
  term.Light("data erase", true);
  term.Port("ttyUSB0");
  term.Message(std::string(29, ' '));  // the warning's blank half: nothing to say
  term.Message("Do not disconnect USB cable. ");
  term.Message("Do not disconnect USB cable. ");
  // Compares the whole output, so a repeated percent, a blank message or a second copy of the
  // warning would fail the test.
  EXPECT_EQ(output.Text(), "prod\n[progress] 42 %  (01:02)\n[light] data erase on\n[port] ttyUSB0\n"
                           "[message] Do not disconnect USB cable. \n");
}

}  // namespace
}  // namespace velmar::test
