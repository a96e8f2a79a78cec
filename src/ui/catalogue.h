// Message catalogue: every translatable text, five languages, Windows-1252 bytes.
#pragma once

#include <string>

namespace velmar {

enum class Msg {
  Erreur,
  MsgAttention,
  MsgOui,
  MsgNon,
  MsgNext,
  Titre,
  Mem1,
  Mem2,
  Mem3,
  EraseF,
  WriteF,
  GoOp,
  Aide,
  Sortie,
  About,
  Clean,
  FichierAide,
  MsgErreurOuvertureFichier,
  BadOS,
  DriverUSB,
  BranchUSB,
  RecoAppli,
  AucunCOM,
  IdentUSB,
  ValSNum,
  avert,
  attente_1,
  AvertUtilBoot,
  Instruc3,
  MessageErreurBadFile,
  ErreurCoeff1,
  ErreurCoeff2,
  OpStop,
  procedure,
  OpFin,
  BoutonFin,
  Instruc,
  Instruc4,
  ErreurVerM16C,
  RepairFin,
  // Beyond the original catalogue: what the window says where it used to stay silent.
  AideSansLecteur,
  MajEnCours,
  UpdateRunning,
  RunEnded,
  DossierOccupe,
  PiloteInutile,
  ImageRefusee,
  FirmwareDemo,
  IdCodesIllisibles,
  BootIncomplet,
  BoutonReessayer,
  BoutonArreter,
  BootIncompleteEnd,
  RerunProgram,
  IniNonEcrit,
  LogNonEcrit,
  SecteurCouvercle,
  RedemarrerWindows,
  // New keys are English.
  BootloaderRecovery,
  FactoryRecovery,
  PartitionLeftErased,
  EndsAfterRun,
  PhaseStart,
  PhaseFirmwareCheck,
  PhaseProductionMode,
  PhaseBootloader,
  PhaseM16C,
  PhaseData,
  PhaseApplication,
  PhaseR8C,
  PhaseCheck,
  PhaseCompletion,
  CentralUnreachable,
  // The station's own words.
  StationTitle,
  StationUpgradeAll,
  StationUpgradeLane,
  StationCleanUpLane,
  StationShowStatus,
  StationRescan,
  StationRescanTip,
  StationExit,
  ColumnLane,
  ColumnPort,
  ColumnSerial,
  ColumnState,
  ColumnPhase,
  ColumnProgress,
  ColumnTime,
  ColumnHardware,
  ColumnBefore,
  ColumnAfter,
  ColumnHistory,
  LaneReady,
  LaneStarting,
  LaneRunning,
  LaneWaiting,
  LaneDone,
  LaneFailed,
  LaneCancelled,
  LaneClosed,
  LaneNotStarted,
  LaneNotRun,
  LaneEnded,
  Lane,
  Lanes,
  StationSelectLane,
  StationNothingNew,
  StationNewLanes,
  StationNewLane,
  StationLeaving,
  StationCannotStart,
  StationNextRun,
  StationOpStop,
  StationRerunCommand,
  StationRerunButton,
  StationUnknownCommand,
  StationCommands,
  HistoryNone,
  HistoryEarlierRuns,
  HistoryHadRelease,
  HistoryFirstRun,
  HistoryEarlier,
  HistoryHadReleaseShort,
  TagsUnknown,
  LaneUnplugged,
  StationAdapterPulled,
  StationAdapterBack,
  kCount
};

constexpr int kLanguages = 5;

// Windows-1252 bytes of entry `m` in language `langue` (0 FR, 1 EN, 2 DE, 3 ES, 4 IT).
// A language number outside 0..4 yields an empty text rather than reading past the table.
const char* Texte(Msg m, int langue);

// The run's phase as a person reads it in language `langue`; `step` is the report's name
// ("firmware check", "m16c", ...), which the report, the log and JSON keep. A name the
// catalogue does not know is shown as it is.
std::string PhaseText(const std::string& step, int langue);

// Converts Windows-1252 bytes to UTF-8; only for display, never for the log.
std::string Cp1252ToUtf8(const std::string& cp1252);
// Control bytes other than tab, CR and LF as visible "\xNN" escapes, for display only:
// the instrument sends some (before its firmware tags) that a window draws as empty boxes.
std::string VisibleControls(const std::string& text);

}  // namespace velmar
