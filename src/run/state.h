// The loader state: one record for everything more than one routine needs.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/report.h"
#include "renesas/flash.h"

namespace velmar {

constexpr int kCV6Default = 54759328;  // 0x3438FA0
constexpr int kCV7Default = 59144542;  // 0x386795E
constexpr int kTabNumMax = 100;
constexpr size_t kImageBufferSize = 524288;

// The settings: read from the ini (and the ID code file) at start, written back at shutdown.
struct Settings {
  int FirstInstall = 0;
  int ProgData = 0;
  int ProgAppli = 0;
  int ProgM16C = 0;
  int ProgR8C = 0;
  int ProgBoot = 0;
  int langue = 0;
  int versR8C = 0;
  int CV6 = 0;
  int CV7 = 0;
  std::array<int, kTabNumMax> tab_num{};
  int length_tab = 0;
  IdCode IdCodeM16C{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  IdCode IdCodeR8C{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  bool idCodesApplied = false;  // read from "Velmar-loader.idcodes", not the 0xFF default
  // A run left the bootloader partition erased and not written whole: shutdown keeps the
  // bootloader selection for the next start instead of consuming it.
  bool bootloaderLeftErased = false;
  // The ini's lines as read, and the first positional line whose field could not be read
  // (-1: all were): shutdown writes those lines back as they were.
  std::vector<std::string> iniLines;
  int iniUnreadFrom = -1;
};

// The ini's selection, as a run takes it when it is asked for.
inline RunSteps StepsOf(const Settings& c) { return {c.ProgData, c.ProgAppli, c.ProgM16C, c.ProgR8C, c.ProgBoot}; }

// The panels this loader shows, and its program folder; the main thread's.
struct UiHandles {
  std::string RepBuff;  // the program folder
  int panel1 = 0;       // main panel
  int panel2 = 0;       // the instruction popup, while it is up
  double interv = 0.0;  // the main panel's timer interval, seconds
};

// The instrument's identity as read from it.
struct Identity {
  int NumSerie = 0;
  int versM16C = 0;  // hardware version: 6 (VAI) or 7 (VAA), 0 unknown
  // The first 15 characters of the M16C firmware tag the final check read; shown, never
  // compared (the check compares the whole answer with the tag of the hardware version).
  std::string copie;
};

// None while no run has ended since the last began; Completed while its last popup is up.
enum class RunEnding { None, Ended, Completed };

// What the main thread and the worker both touch: atomics, and nothing else.
struct Shared {
  std::atomic<int> portCom{0};  // the instrument's port number, 0 none
  // 99: the M16C's hardware version was not read before programming (no answer, or a blank
  // chip taken for 7): once it is read after the first pass, a second pass may follow, and
  // the estimate is nbMin2. 0 otherwise.
  std::atomic<int> rep_m16C{0};
  // How the last run ended, for the main panel's timer and Exit: the run's screen is told.
  std::atomic<RunEnding> ending{RunEnding::None};
  std::atomic<bool> programEnds{false};  // the program ends with the run
  std::atomic<int> flag_Reboot3T{0};  // a restart popup is up: the timer stops counting
  std::atomic<int> flag_Reboot4T{0};
  // The run's popups waiting for an answer (restarts, questions, errors): the timer stops
  // counting while one is up, whatever the front end.
  std::atomic<int> asksWaiting{0};
  std::atomic<int> bit_warnin{1};  // the blinking warning's phase
  std::atomic<int> nbMin{0};  // the run's estimate in minutes
  std::atomic<int> nbMin2{0};  // the estimate when the M16C may be programmed twice
};

// The loader's state, by owner.
struct LoaderState {
  Settings cfg;
  UiHandles ui;
  Shared shared;
};

}  // namespace velmar
