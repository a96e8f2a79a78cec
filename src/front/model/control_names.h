// The widget names the panel files give the loader's controls.
#pragma once

#include <map>

#include "platform/panel.h"
#include "catalogue/controls.h"

namespace velmar {

// Maps control numbers to names for one panel resource. The number alone is not enough to name a
// control: 2 is MAIN_UPGRADE, STATION_LANES or POPUP_TEXT, depending on the resource. The tables
// are built on the first call and live until the program ends, so a caller may keep the reference.
inline const std::map<int, const char*>& ControlNames(int resource) {
  // MAIN_TIMER has no entry here, so a lookup by number must allow for a miss.
  static const std::map<int, const char*> main = {
      {MAIN_UPGRADE, "MAIN_UPGRADE"}, {MAIN_PROGRESS, "MAIN_PROGRESS"}, {MAIN_MEASURE_GROUP, "MAIN_MEASURE_GROUP"},
      {MAIN_APPLI_GROUP, "MAIN_APPLI_GROUP"}, {MAIN_MEASURE_WRITE, "MAIN_MEASURE_WRITE"},
      {MAIN_MEASURE_ERASE, "MAIN_MEASURE_ERASE"}, {MAIN_MEASURE_TITLE, "MAIN_MEASURE_TITLE"},
      {MAIN_DATA_WRITE, "MAIN_DATA_WRITE"}, {MAIN_APPLI_WRITE, "MAIN_APPLI_WRITE"}, {MAIN_DATA_ERASE, "MAIN_DATA_ERASE"},
      {MAIN_APPLI_ERASE, "MAIN_APPLI_ERASE"}, {MAIN_APPLI_TITLE, "MAIN_APPLI_TITLE"}, {MAIN_STATUS, "MAIN_STATUS"},
      {MAIN_BOOT_LED, "MAIN_BOOT_LED"}, {MAIN_MESSAGE, "MAIN_MESSAGE"}, {MAIN_CLEANUP, "MAIN_CLEANUP"},
      {MAIN_EXIT, "MAIN_EXIT"}, {MAIN_ABOUT, "MAIN_ABOUT"}, {MAIN_HELP, "MAIN_HELP"}, {MAIN_LANG_FR, "MAIN_LANG_FR"},
      {MAIN_LANG_FR_ALT, "MAIN_LANG_FR_ALT"}, {MAIN_LANG_EN, "MAIN_LANG_EN"}, {MAIN_LANG_EN_ALT, "MAIN_LANG_EN_ALT"},
      {MAIN_LANG_DE, "MAIN_LANG_DE"}, {MAIN_LANG_DE_ALT, "MAIN_LANG_DE_ALT"}, {MAIN_PORT, "MAIN_PORT"},
      {MAIN_DATA_GROUP, "MAIN_DATA_GROUP"}, {MAIN_ELAPSED, "MAIN_ELAPSED"}, {MAIN_DATA_TITLE, "MAIN_DATA_TITLE"}};
  static const std::map<int, const char*> popup = {
      {POPUP_TEXT, "POPUP_TEXT"}, {POPUP_NEXT, "POPUP_NEXT"}, {POPUP_OPTION, "POPUP_OPTION"}};
  // STATION_STATUS has the value of MAIN_STATUS, 15, so that number finds an entry in both tables,
  // under different names. STATION_TIMER is left out too.
  static const std::map<int, const char*> station = {
      {STATION_LANES, "STATION_LANES"}, {STATION_UPGRADE_ALL, "STATION_UPGRADE_ALL"},
      {STATION_UPGRADE, "STATION_UPGRADE"}, {STATION_CLEANUP, "STATION_CLEANUP"},
      {STATION_SHOW_STATUS, "STATION_SHOW_STATUS"}, {STATION_RESCAN, "STATION_RESCAN"},
      {STATION_EXIT, "STATION_EXIT"}, {STATION_MESSAGE, "STATION_MESSAGE"}, {STATION_STATUS, "STATION_STATUS"}};
  // Any resource other than the two large panels gets the popup table, even an unknown number.
  return resource == kResMainPanel ? main : resource == kResStationPanel ? station : popup;
}

}  // namespace velmar
