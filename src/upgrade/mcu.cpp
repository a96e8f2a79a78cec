// M16C and R8C phases of the update, and the final identity cross-check.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "instrument/door.h"
#include "link/text.h"
#include "renesas/flash.h"
#include "upgrade/phases.h"
#include "upgrade/upgrade.h"

namespace velmar {
namespace {

constexpr const char* kTagHw7 = "Mk7294v02r00b02_2012-11-08_08h28m50s";
constexpr const char* kTagOther = "Mk7294v01r09b05_2012-11-08_08h05m11s";

struct Chip {
  ChipKind kind;
  const char* image;
  int waitsAfterProgramming;  // of 5 s each
};
const Chip kM16C{ChipKind::M16C, instrument::kStagedM16C, 10};
const Chip kR8C{ChipKind::R8C, instrument::kR8CRelease, 3};

// Status pacing: the erase takes seconds; a chip silent for this long is not coming back.
constexpr double kEraseBound = 60.0;

// The chip's own word on the erase or the pages: a chip that failed must not end in "Done".
bool ChipStatusGood(RunContext& R, const Chip& chip, const char* after) {
  std::optional<int> reply = FlashReadStatusRegister(R.link);
  const char* name = ChipName(chip.kind);
  if (!reply) {
    R.log.Write(std::string(name) + " status register after " + after + ": no reply\n");
    R.session().report.Problem(std::string("the ") + name + " did not answer the status read after " + after);
    return false;
  }
  const int r = *reply;
  int srd = r >> 8;
  if ((srd & kSrdReady) && !(srd & (kSrdEraseError | kSrdProgramError))) return true;
  char line[96];
  std::snprintf(line, sizeof line, "%s status register after %s: 0x%04X\n", name, after, r);
  R.log.Write(line);
  const char* what = srd & kSrdEraseError ? "erase error" : srd & kSrdProgramError ? "program error" : "not ready";
  R.session().report.StatusRegister(r, std::string(name) + " status register after " + after + ": " + what);
  return false;
}

// Reads the programmed pages back and compares them with the image: a chip that lost or
// changed bytes on the line must not end in "Done". A boot firmware that does not answer
// page reads leaves the chip unverified, and said so; the run goes on as it always did.
bool ChipReadsBackAsWritten(RunContext& R, const Chip& chip) {
  const char* name = ChipName(chip.kind);
  const auto from = std::chrono::steady_clock::now();
  ReadBack back;
  const ChipResult r = FlashReadBack(R.link, R.session().Buffer, chip.kind, &back);
  RunReport::ChipCheck check;
  check.chip = name;
  check.pagesRead = back.pagesRead;
  check.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  char page[16];
  std::snprintf(page, sizeof page, "0x%05X", back.address);
  switch (r) {
    case ChipResult::Done:
      check.readBack = "equal";
      R.session().report.ChipReadBack(check);
      R.log.Write(std::string(name) + ": " + std::to_string(back.pagesRead) + " pages read back as written\n");
      return true;
    case ChipResult::NoReply: {
      check.readBack = "not answered";
      R.session().report.ChipReadBack(check);
      R.log.Write(std::string(name) + ": no answer to the page read at " + page + ": not verified\n");
      R.Status(std::string("\n") + R.T(Msg::ChipNotVerified) + " " + name + "\n");
      return true;
    }
    case ChipResult::Failed: {
      check.readBack = "differs";
      check.page = page;
      check.differing = back.differing;
      std::string bytes;
      for (const ReadBack::Byte& b : back.bytes) {
        check.bytes.push_back({b.offset, b.expected, b.actual});
        if (check.bytes.size() > 4) continue;  // the reason names the first few
        char one[40];
        std::snprintf(one, sizeof one, "%s+0x%02X: 0x%02X read 0x%02X", bytes.empty() ? "" : ", ", b.offset, b.expected,
                      b.actual);
        bytes += one;
      }
      R.session().report.ChipReadBack(check);
      const std::string why = std::string("the ") + name + "'s page at " + page + " reads back other than the image: " +
                              std::to_string(back.differing) + " of its 256 bytes differ (" + bytes +
                              (back.differing > 4 ? ", ...)" : ")");
      // Said where the technician looks too: the failure's popup names no chip.
      const std::string said = std::string(name) + ": the page at " + page + " reads back with " +
                               std::to_string(back.differing) + " bytes other than the image\n";
      R.log.Write(said);
      R.Status("\n" + said);
      R.session().report.ChipProblem(why, std::string("read page ") + page);
      return false;
    }
    default:
      R.session().report.Problem(std::string("the ") + name + "'s page read at " + page + " did not go out");
      return false;
  }
}

// A restart the user may repeat once; `judged`: a failure of both is the step's failure.
bool Twice(RunContext& R, RestartResult (*restart)(RunContext&), bool judged = true) {
  if (restart(R) == RestartResult::Back || restart(R) == RestartResult::Back) return true;
  if (judged) R.session().report.Problem("the instrument did not come back after two restarts");
  return false;
}

bool EraseAndProgram(RunContext& R, const Chip& chip) {
  FlashClearStatusRegister(R.link);
  FlashLockBitEnable(R.link, 0);
  const char* name = ChipName(chip.kind);
  StepRecorder recorder(R);
  if (!door::EraseChip(R.link, recorder, chip.kind)) return false;
  if (R.pacing == Pacing::Status) {
    int status = 0;
    if (FlashWaitReady(R.link, kEraseBound, &status) != ChipResult::Done) {
      R.session().report.Problem(std::string("the ") + name + " did not say it was ready after its erase");
      return false;
    }
  } else {
    R.clock.Wait(5.0);
  }
  if (!ChipStatusGood(R, chip, "erase")) return false;
  FlashClearStatusRegister(R.link);
  if (chip.kind == ChipKind::M16C) R.view.Light(Lamp::ChipWrite);
  PageFailure page;
  const ChipResult r = FlashProgram(R.link, R.session().Buffer, chip.kind == ChipKind::R8C ? R.cfg.IdCodeR8C : R.cfg.IdCodeM16C, chip.kind,
                                    R.pacing, &page);
  if (r == ChipResult::Failed && page.status) {
    char line[120];
    std::snprintf(line, sizeof line, "%s status register after the page at 0x%05X: 0x%04X\n", name, page.address,
                  *page.status);
    R.log.Write(line);
    const char* what = (*page.status >> 8) & kSrdProgramError ? "program error" : "erase error";
    R.session().report.StatusRegister(*page.status, std::string(line, std::strlen(line) - 1) + ": " + what);
    return false;
  }
  if (r != ChipResult::Done) {
    std::string why = std::string("the ") + name + " did not take a page";
    if (R.pacing == Pacing::Status) {
      char at[48];
      std::snprintf(at, sizeof at, " (the page at 0x%05X: %s)", page.address, ChipError(r));
      why += at;
    }
    R.session().report.Problem(why);
    return false;
  }
  if (!ChipStatusGood(R, chip, "programming")) return false;
  if (!ChipReadsBackAsWritten(R, chip)) return false;  // not written whole: no "written" line
  WrittenWhole(R, ChipName(chip.kind));
  return true;
}

bool ProgrammingPass(RunContext& R, const Chip& chip) {
  // The image is read and judged before anything reaches the wire: a corrupt or
  // missing file must never leave an erased chip behind.
  if (chip.kind == ChipKind::M16C) R.session().Checksum67 = 0;
  const std::string path = R.ImagePath(chip.image);
  std::string bytes, digest;
  if (!ReadCheckedImage(R, chip.image, &bytes, &digest)) return false;
  if (HexResult r = ReadHexBytes(R.session().Buffer, R.session().Checksum67, bytes, chip.kind); r != HexResult::Read) {
    R.session().report.Problem(path + ": not a readable S-record file (error " + std::to_string(HexErrorNumber(r)) + ")");
    return false;
  }
  const int image = R.session().report.Image(path, ChipName(chip.kind), digest, bytes.size());

  if (chip.kind == ChipKind::R8C && door::RemoveMarker(R.link, door::Marker::Production) != ShellResult::Answered)
    return false;
  if (chip.kind == ChipKind::M16C) R.view.Light(Lamp::ChipErase);
  if (door::BridgeToChip(R.link, chip.kind) != ShellResult::Answered) {
    // The bridge may be up: only a restart gives the shell its line back.
    if (!LineGone(R.link)) Twice(R, chip.kind == ChipKind::R8C ? Reboot3T : Reboot4T, /*judged=*/false);
    return false;
  }

  if (!EraseAndProgram(R, chip)) {
    // The instrument keeps its line bridged to the chip until it restarts: without that
    // restart the exit's commands would go to the chip, not to the shell. A line that is
    // gone (a pulled cable) brings nothing back: no restart is asked for then.
    if (!LineGone(R.link)) Twice(R, chip.kind == ChipKind::R8C ? Reboot3T : Reboot4T, /*judged=*/false);
    return false;
  }
  R.session().report.ImageDone(image);
  for (int i = 0; i < chip.waitsAfterProgramming; ++i) R.clock.Wait(5.0);
  if (chip.kind == ChipKind::R8C) {
    if (!Twice(R, Reboot3T)) return false;
    R.clock.Wait(5.0);
    return true;
  }
  return Twice(R, Reboot4T);
}

bool VariantTest(RunContext& R) {
  const VariantStaging r = detection_Appli(R);
  if (r == VariantStaging::Staged) return true;
  if (r == VariantStaging::CopyFailed) return false;  // the report names the copy
  R.session().report.Problem("the M16C firmware's checksum is not the one for this hardware version");
  R.view.ClearMessage();
  R.ErrorPopup(Msg::MessageErreurBadFile);
  R.LogError(Msg::MessageErreurBadFile);
  return false;
}

// "cat /var/.idm16c": false without the prompt; `answer` holds what came back (the command
// itself then).
bool ReadM16CTag(RunContext& R, std::string* answer) {
  const std::optional<std::string> got = door::M16CIdentityText(R.link);
  *answer = got.value_or(door::kM16CIdentityText);
  return got.has_value();
}

// Shows the answer and keeps the first 15 characters of its firmware tag.
void TakeTag(RunContext& R, const std::string& answer) {
  R.Status(answer);
  size_t at = FindNoCase(answer, "Mk7294");
  if (at == std::string::npos) return;
  R.session().id.copie = answer.substr(at, 15);
  size_t end = at;
  while (end < answer.size() && std::isgraph(static_cast<unsigned char>(answer[end]))) ++end;
  R.session().report.M16CFirmware(answer.substr(at, end - at));
}

// "btb name=value", then the read-back must say the same.
bool SetCoefficient(RunContext& R, const char* name, int value, Msg error) {
  if (door::SetSetting(R.link, name, value) != ShellResult::Answered) return false;
  const std::optional<std::string> got = door::ReadSetting(R.link, name);
  if (!got) return false;
  int read = 0;
  if (!ReadField(*got, std::string(name) + "=", &read) || read != value) {
    R.session().report.Problem(std::string(name) + " reads back " + std::to_string(read) + ", not " + std::to_string(value));
    R.ErrorPopup(error);
    return false;
  }
  return true;
}

bool ReadR8CVersion(RunContext& R, int* version) {
  const std::optional<std::string> got = door::R8CVersion(R.link);
  if (!got) return false;
  ReadField(*got, "r8c_res.version=", version);
  return true;
}

// Nothing the instrument said gives its hardware version: the technician says it, before the
// first erase; a guess would program the other variant's firmware.
bool AskHardwareVersion(RunContext& R) {
  PopupButtons b;
  b.b1 = "6";
  b.b2 = "7";
  b.b3 = R.T(Msg::BoutonArreter);
  b.active = 3;
  b.escape = 3;
  const int chosen = R.ask.Choose(R.T(Msg::MsgAttention), R.T(Msg::HardwareUnknown), b);
  if (chosen != 1 && chosen != 2) {
    R.session().report.Problem("the hardware version could not be read and the technician chose none");
    return false;
  }
  R.session().id.versM16C = chosen == 1 ? 6 : 7;
  R.shared.rep_m16C = 0;  // known now: no second pass to find it
  R.session().report.HardwareVersion(std::to_string(R.session().id.versM16C) + " (technician)");
  const std::string line = "\r\nhardware = " + std::to_string(R.session().id.versM16C) + " (technician)\r\n";
  R.Status(line);
  R.log.Write(line);
  return true;
}

}  // namespace

PhaseEnd M16CPhase(RunContext& R) {
  if (R.session().id.NumSerie == 0 && detection_Num_idm16C(R) == RestartResult::NotBack) return PhaseEnd::Failed;
  if (R.session().id.versM16C != 6 && R.session().id.versM16C != 7 && !AskHardwareVersion(R)) return PhaseEnd::Failed;
  if (!VariantTest(R)) return PhaseEnd::Failed;
  R.shared.nbMin = EstimateMinutes(R.steps());
  R.shared.nbMin2 = R.shared.nbMin + 10;
  if (!ProgrammingPass(R, kM16C)) return PhaseEnd::Failed;

  if (door::ReadM16CIdentity(R.link, 3.0) != ShellResult::Answered) return PhaseEnd::Failed;
  if (Lect_Num_idm16C(R, 1) == IdentityDump::NoPrompt) return PhaseEnd::Failed;
  std::string answer;
  if (!ReadM16CTag(R, &answer)) return PhaseEnd::Failed;
  TakeTag(R, answer);
  if (R.session().id.versM16C == 0) {
    R.session().report.Problem("the M16C's hardware version could not be read after programming");
    return PhaseEnd::Failed;
  }

  if (R.shared.rep_m16C == 99 && R.session().id.versM16C == 7) {
    if (!Twice(R, Reboot4T)) return PhaseEnd::Failed;
    if (!VariantTest(R)) return PhaseEnd::Failed;
    R.shared.nbMin = EstimateMinutes(R.steps());
    R.shared.nbMin2 = R.shared.nbMin + 15;
    if (!ProgrammingPass(R, kM16C)) return PhaseEnd::Failed;
    door::ReadM16CIdentity(R.link, 3.0);
    ReadM16CTag(R, &answer);
    TakeTag(R, answer);
  }

  const char* expected = R.session().id.versM16C == 7 ? kTagHw7 : kTagOther;
  if (!Contains(answer, expected)) {
    R.session().report.Problem(std::string("the M16C reports another firmware than ") + expected);
    return PhaseEnd::Failed;
  }
  if (R.session().id.versM16C == 7) return Twice(R, Reboot4T) ? PhaseEnd::Done : PhaseEnd::Failed;
  if (!SetCoefficient(R, "cont.r_int_cont", 16, Msg::ErreurCoeff1)) return PhaseEnd::Failed;
  if (!SetCoefficient(R, "loop.ofst_zi_zs", 8, Msg::ErreurCoeff2)) return PhaseEnd::Failed;
  return Twice(R, Reboot4T) ? PhaseEnd::Done : PhaseEnd::Failed;
}

PhaseEnd R8CPhase(RunContext& R) {
  int version = 0;
  if (!ProgrammingPass(R, kR8C) || !ReadR8CVersion(R, &version)) return PhaseEnd::Failed;
  if (version == R.cfg.versR8C) return PhaseEnd::Done;
  if (ModeBoot(R, 1) != ModeSwitch::Switched) return PhaseEnd::Failed;
  if (!ProgrammingPass(R, kR8C) || !ReadR8CVersion(R, &version)) return PhaseEnd::Failed;
  if (version == R.cfg.versR8C) return PhaseEnd::Done;
  R.session().report.Problem("the R8C reports version " + std::to_string(version) + ", not " + std::to_string(R.cfg.versR8C));
  return PhaseEnd::Failed;
}

PhaseEnd FinalStep(RunContext& R) {
  if (R.session().flag_mdbfs == 0) {
    if (door::CreateMarker(R.link, door::Marker::NoMdbfsd, 1.0, door::Logged::Yes) != ShellResult::Answered)
      return PhaseEnd::Failed;
    R.session().flag_mdbfs = 1;
  }
  if (ModeBoot(R, 0) != ModeSwitch::Switched) return PhaseEnd::Failed;
  return Lect_Arm7(R, R.session().id.copie) == ArmIdentity::Read ? PhaseEnd::Done : PhaseEnd::Failed;
}

}  // namespace velmar
