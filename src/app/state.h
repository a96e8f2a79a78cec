// The loader state: one record for everything more than one routine needs.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "renesas/flash.h"

namespace velmar {

constexpr int kCV6Default = 54759328;  // 0x3438FA0
constexpr int kCV7Default = 59144542;  // 0x386795E
constexpr int kTabNumMax = 100;
constexpr size_t kImageBufferSize = 524288;


struct LoaderState {
  // Configuration selections.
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
  // The ini's lines as read, and the first positional line whose field could not be read
  // (-1: all were): shutdown writes those lines back as they were.
  std::vector<std::string> iniLines;
  int iniUnreadFrom = -1;

  // Handles and paths.
  std::string RepBuff;
  int panel1 = 0;
  int panel2 = 0;
  int panel3 = 0;
  std::atomic<int> portCom{0};  // the instrument's port; the worker reads it

  // Instrument identity and dialogue buffers.
  int NumSerie = 0;
  int versM16C = 0;
  std::atomic<int> rep_m16C{0};
  std::string copie;
  std::string reponse;
  std::string rep_buf;

  // Run flags: the worker and the main thread talk through these.
  int flag_clean = 0;
  int flag_mdbfs = 1;
  int firstpass = 1;
  std::atomic<int> finTrans{0};
  std::atomic<int> EnvoiActif{0};
  std::atomic<int> finAppli{0};
  std::atomic<int> flag_Reboot3T{0};
  std::atomic<int> flag_Reboot4T{0};
  std::atomic<int> bit_warnin{1};

  // Progress.
  std::atomic<int> nbMin{0};
  std::atomic<int> nbMin2{0};
  double RapportDureeFlash = 0.0;
  double interv = 0.0;

  // Flash programming state; the image buffer is allocated once for the program's life.
  std::vector<uint8_t> Buffer = std::vector<uint8_t>(kImageBufferSize, 0xFF);
  int Checksum67 = 0;
  int firsthex = 0;
};

}  // namespace velmar
