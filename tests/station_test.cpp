// The station's routing of the technician's lines and its exit status.
#include <gtest/gtest.h>

#include "station/station.h"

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
}

}  // namespace
}  // namespace velmar::test
