// The station's routing of the technician's lines and its exit status.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "station/lane_asks.h"
#include "station/station.h"
#include "station/station_window.h"
#include "support/fixtures.h"
#include "support/loader_fixture.h"
#include "catalogue/controls.h"

namespace velmar::test {
namespace {

struct LineCase {
  const char* typed;
  StationLine::Kind kind;
  int lane;
  const char* text;
};

TEST(Station, LinesGoToEveryLaneOneLaneOrTheOldestPopup) {
  const LineCase cases[] = {
      {"upgrade all", StationLine::Command, 0, "upgrade"},
      {"cleanup all", StationLine::Command, 0, "cleanup"},
      {"upgrade 2", StationLine::Command, 2, "upgrade"},
      {"cleanup 3\r", StationLine::Command, 3, "cleanup"},
      {"", StationLine::Answer, 0, ""},
      {"2", StationLine::Answer, 0, "2"},
      {"esc", StationLine::Answer, 0, "esc"},
      {"2:", StationLine::Answer, 2, ""},
      {"2: 1", StationLine::Answer, 2, "1"},
      {"3:esc", StationLine::Answer, 3, "esc"},
      {"1: lang de", StationLine::Command, 1, "lang de"},
      {"exit", StationLine::Command, 0, "exit"},
      {"lanes", StationLine::Command, 0, "lanes"},
      // Lanes that do not exist are not guessed at.
      {"upgrade 4", StationLine::Unknown, 0, ""},
      {"upgrade 0", StationLine::Unknown, 0, ""},
      {"4: 1", StationLine::Unknown, 0, ""},
      {"99999999999: 1", StationLine::Unknown, 0, ""},
      {"upgrade", StationLine::Unknown, 0, ""},
      {"frobnicate", StationLine::Unknown, 0, ""},
  };
  for (const LineCase& c : cases) {
    StationLine got = ParseStationLine(c.typed, 3);
    EXPECT_EQ(got.kind, c.kind) << c.typed;
    EXPECT_EQ(got.lane, c.lane) << c.typed;
    if (c.kind != StationLine::Unknown) {
      EXPECT_EQ(got.text, c.text) << c.typed;
    }
  }
}

TEST(Station, ExitStatusOfTheBench) {
  struct Case {
    std::vector<int> lanes;
    int status;
  } cases[] = {{{0, 0, 0}, 0}, {{0, 1, 0}, 1}, {{2, 1, 0}, 1}, {{0, 2, 0}, 2}, {{2, 2}, 2}, {{0, 3}, 1}, {{}, 0}};
  for (const Case& c : cases) EXPECT_EQ(StationStatus(c.lanes), c.status) << ::testing::PrintToString(c.lanes);
}

TEST(Station, LaneLabelNamesWhatTheTechnicianCanSee) {
  EXPECT_EQ(LaneLabel(2, 24117, "/dev/ttyUSB1", "1-1.2"), "lane 2 · SN 24117 · /dev/ttyUSB1 · USB 1-1.2");
  EXPECT_EQ(LaneLabel(1, std::nullopt, "COM7", ""), "lane 1 · COM7");
  EXPECT_EQ(LaneLabel(1, std::nullopt, "COM7", "", 0), "poste 1 · COM7");
  EXPECT_EQ(LaneLabel(3, 4102, "COM9", "", 2), "Platz 3 · SN 4102 · COM9");
}

// The station's words exist in every language of the catalogue: a missing one would leave a
// button, a column or a lane's state blank.
TEST(Station, EveryWordOfTheStationInEveryLanguage) {
  for (int m = static_cast<int>(Msg::StationTitle); m < static_cast<int>(Msg::kCount); ++m)
    for (int language = 0; language < kLanguages; ++language)
      EXPECT_STRNE(Texte(static_cast<Msg>(m), language), "") << "key " << m << ", language " << language;
}

TEST(Station, ARescanAddsOnlyPortsNoLaneHas) {
  std::vector<LaneInstrument> found = {{"/dev/ttyUSB0", "1-1", nullptr}, {"/dev/ttyUSB2", "1-3", nullptr},
                                       {"/dev/ttyUSB1", "1-2", nullptr}, {"/dev/ttyUSB2", "1-3", nullptr}};
  std::vector<LaneInstrument> added = NewInstruments(found, {"/dev/ttyUSB0", "/dev/ttyUSB1"});
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].node, "/dev/ttyUSB2");
  EXPECT_EQ(added[0].busPath, "1-3");
  EXPECT_TRUE(NewInstruments(found, {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2"}).empty());
}

TEST(Station, ElapsedTimeAndEstimate) {
  struct Case {
    const char* elapsed;
    double percent;
    const char* shown;
  } cases[] = {{"03:00", 50, "03:00 / ~06:00"}, {"01:00", 25, "01:00 / ~04:00"}, {"00:10", 1, "00:10"},
               {"12:00", 100, "12:00"},        {"", 40, ""},                     {"61:30", 75, "61:30 / ~82:00"}};
  for (const Case& c : cases) EXPECT_EQ(ElapsedAndEstimate(c.elapsed, c.percent), c.shown) << c.elapsed;
}

// Several lanes ask at once: the technician gets their popups one at a time, in the order
// they came, whatever their lane numbers.
TEST(StationAsks, OneAtATimeOldestFirst) {
  LaneAskQueue asks;
  std::vector<std::thread> lanes;
  std::atomic<int> queued{0};
  for (int lane : {2, 3, 1}) {
    ASSERT_TRUE(Eventually([&] { return queued == 0 || asks.Waiting(lane) == 0; }));
    lanes.emplace_back([&asks, &queued, lane] {
      LaneAsk a;
      a.kind = LaneAsk::Question, a.lane = lane, a.text = "lane " + std::to_string(lane);
      a.buttons.escape = 9;
      auto ask = asks.Push(a);
      ++queued;
      EXPECT_EQ(asks.WaitAnswer(*ask, -1), lane * 10);
    });
    ASSERT_TRUE(Eventually([&] { return asks.Waiting(lane) == 1; }));
  }
  for (int expected : {2, 3, 1}) {
    auto current = asks.Current();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->lane, expected);
    EXPECT_EQ(current->state, LaneAsk::Ready);  // nothing to make ready for a question
    asks.Show(*current);
    EXPECT_FALSE(asks.Current()) << "a second popup while one is up";
    asks.Answer(*current, expected * 10);
  }
  EXPECT_FALSE(asks.Current());
  for (auto& t : lanes) t.join();
}

// A restart popup queued behind another lane's is made ready (its line emptied) only once
// it is its turn, so keys pressed on its instrument while the technician answered the other
// lane cannot pass its check; and the station closing ends every wait.
TEST(StationAsks, APopupIsMadeReadyWhenItsTurnComesNotWhenItIsQueued) {
  LaneAskQueue asks;
  std::atomic<int> readied1{0}, readied2{0};
  // A lane's side of a restart, as a lane asks it.
  auto restart = [&asks](int lane, std::atomic<int>& readied) {
    LaneAsk a;
    a.kind = LaneAsk::Restart, a.lane = lane, a.text = "restart lane " + std::to_string(lane);
    auto ask = asks.Push(a);
    if (!asks.WaitTurn(*ask)) return ClosedAnswer(*ask);
    ++readied;
    asks.MakeReady(*ask);
    return asks.WaitAnswer(*ask, ClosedAnswer(*ask));
  };
  std::atomic<int> next1{-1}, next2{-1};
  std::thread t1([&] { next1 = restart(1, readied1); });
  ASSERT_TRUE(Eventually([&] { return asks.Waiting(1) == 1; }));
  std::thread t2([&] { next2 = restart(2, readied2); });
  ASSERT_TRUE(Eventually([&] { return asks.Waiting(2) == 1; }));

  // Its turn first: lane 1 empties its line, and only then may it be shown.
  std::shared_ptr<LaneAsk> first;
  ASSERT_TRUE(Eventually([&] { return (first = asks.Current()) != nullptr; }));
  EXPECT_EQ(first->lane, 1);
  EXPECT_EQ(first->text, "restart lane 1");
  EXPECT_EQ(readied1, 1);
  asks.Show(*first);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(readied2, 0) << "lane 2's line emptied while lane 1's popup was up";
  asks.Answer(*first, 1);
  t1.join();
  EXPECT_EQ(next1, 1);

  std::shared_ptr<LaneAsk> second;
  ASSERT_TRUE(Eventually([&] { return (second = asks.Current()) != nullptr; }));
  EXPECT_EQ(second->lane, 2);
  EXPECT_EQ(readied2, 1);
  asks.Close();  // the station closes with lane 2's popup unanswered: never a Next
  t2.join();
  EXPECT_EQ(next2, 0);
  LaneAsk late;
  late.kind = LaneAsk::Question, late.buttons = {"Yes", "No", "", 1, 1, 2};
  auto after = asks.Push(late);
  EXPECT_EQ(asks.WaitAnswer(*after, ClosedAnswer(*after)), 2) << "an ask after the close is its close box";
}

// The terminal shows every ask as it comes: a typed line answers the one shown longest (or
// the lane's own, or the one of its id), and only with an answer the ask has.
TEST(StationAsks, TheTerminalAnswersTheOldestShownAskWithWhatItOffers) {
  LaneAskQueue asks(/*oneAtATime=*/false);
  auto push = [&](int lane, LaneAsk::Kind kind) {
    LaneAsk a;
    a.kind = kind, a.lane = lane;
    a.buttons = {"Yes", "No", "", 1, 0, 2};
    auto ask = asks.Push(a);
    EXPECT_TRUE(asks.WaitTurn(*ask));  // its turn at once
    asks.MakeReady(*ask);
    return ask;
  };
  auto q2 = push(2, LaneAsk::Question), r1 = push(1, LaneAsk::Restart);
  EXPECT_NE(q2->id, r1->id);
  EXPECT_FALSE(asks.Oldest()) << "an ask not yet printed takes no answer";
  asks.Show(*q2);
  asks.Show(*r1);
  EXPECT_EQ(asks.Oldest(), q2);
  EXPECT_EQ(asks.Oldest(1), r1);
  EXPECT_EQ(asks.Shown(r1->id), r1);
  EXPECT_FALSE(asks.Shown(r1->id + q2->id + 1));
  asks.Answer(*q2, 2);
  EXPECT_EQ(asks.Oldest(), r1);
  EXPECT_EQ(asks.WaitAnswer(*q2, -1), 2);

  struct Case {
    LaneAsk::Kind kind;
    const char* typed;
    int answer;
  } cases[] = {
      {LaneAsk::Restart, "", 1},      {LaneAsk::Restart, "1", 1},      {LaneAsk::Restart, "esc", 0},
      {LaneAsk::Restart, "2", -1},    {LaneAsk::Instruction, "", 1},   {LaneAsk::Instruction, "esc", 0},
      {LaneAsk::Message, "7", 1},     {LaneAsk::Question, "", 1},      {LaneAsk::Question, "2", 2},
      {LaneAsk::Question, "3", -1},   {LaneAsk::Question, "esc", 2},   {LaneAsk::Question, "99999999999999999999", -1},
  };
  for (const Case& c : cases) {
    LaneAsk a;
    a.kind = c.kind;
    a.buttons = {"Yes", "No", "", 1, 1, 2};
    EXPECT_EQ(TypedAnswer(a, c.typed), c.answer) << c.kind << " '" << c.typed << "'";
  }
  LaneAsk only;
  only.kind = LaneAsk::Question, only.buttons = {"OK", "", "", 0, 0, 0};
  EXPECT_EQ(TypedAnswer(only, ""), 1) << "Enter takes the one button there is";
}

}  // namespace
}  // namespace velmar::test
