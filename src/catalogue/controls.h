// Control numbers of the panel file; the .ui files name their widgets after these.
#pragma once

namespace velmar {

enum MainControl {
  MAIN_UPGRADE = 2,
  MAIN_PROGRESS = 3,
  MAIN_MEASURE_GROUP = 4,
  MAIN_APPLI_GROUP = 5,
  MAIN_MEASURE_WRITE = 6,
  MAIN_MEASURE_ERASE = 8,
  MAIN_MEASURE_TITLE = 9,
  MAIN_DATA_WRITE = 10,
  MAIN_APPLI_WRITE = 11,
  MAIN_DATA_ERASE = 12,
  MAIN_APPLI_ERASE = 13,
  MAIN_APPLI_TITLE = 14,
  MAIN_STATUS = 15,
  MAIN_TIMER = 16,
  MAIN_BOOT_LED = 17,
  MAIN_MESSAGE = 18,
  MAIN_CLEANUP = 20,
  MAIN_EXIT = 21,
  MAIN_ABOUT = 22,
  MAIN_HELP = 23,
  MAIN_LANG_FR = 24,
  MAIN_LANG_FR_ALT = 25,
  MAIN_LANG_EN = 26,
  MAIN_LANG_EN_ALT = 27,
  MAIN_LANG_DE = 28,
  MAIN_LANG_DE_ALT = 29,
  MAIN_PORT = 30,
  MAIN_DATA_GROUP = 31,
  MAIN_ELAPSED = 32,
  MAIN_DATA_TITLE = 33,
};

// The station's overview. Its status box and its timer have the main panel's numbers, so
// the window fits and ticks it as it does the main panel.
enum StationControl {
  STATION_LANES = 2,
  STATION_UPGRADE_ALL = 3,
  STATION_UPGRADE = 4,
  STATION_CLEANUP = 5,
  STATION_SHOW_STATUS = 6,
  STATION_RESCAN = 7,
  STATION_EXIT = 8,
  STATION_MESSAGE = 9,
  STATION_STATUS = MAIN_STATUS,
  STATION_TIMER = MAIN_TIMER,
};

enum PopupControl {
  POPUP_TEXT = 2,
  POPUP_NEXT = 3,
  POPUP_OPTION = 4,
};

}  // namespace velmar
