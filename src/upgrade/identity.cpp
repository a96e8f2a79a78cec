// What the instrument says about itself: ARM firmware and M16C identity dumps.
#include <cctype>
#include <cstdint>
#include <vector>

#include "instrument/door.h"
#include "link/text.h"
#include "upgrade/upgrade.h"

namespace velmar {
namespace {

// Letters and digits of the answer before its first prompt, echo included.
std::string Reduce(const std::string& answer) {
  size_t end = FindNoCase(answer, instrument::kPrompt);
  if (end == std::string::npos) end = answer.size();
  std::string out;
  for (size_t i = 0; i < end; ++i)
    if (std::isalnum(static_cast<unsigned char>(answer[i]))) out += answer[i];
  return out;
}

}  // namespace

ArmIdentity Lect_Arm7(RunContext& R, const std::string& /*tagM16C: shown beside, never compared*/) {
  const std::string answer = door::ArmIdentity(R.link);
  if (!Contains(answer, instrument::kPrompt)) {
    // No answer from the ARM: its application partition cannot be trusted. The erase is on
    // record first, so the next update of this instrument writes it again.
    StepRecorder recorder(R);
    const bool erased =
        door::ErasePartition(R.link, recorder, instrument::kApplicationPartition, door::Logged::Yes).sent;
    if (erased) R.session().report.Problem("the ARM did not answer \"od -c .idarm7\"; its application partition was erased");
    R.ErrorPopup(Msg::ErreurVerM16C);
    return ArmIdentity::Erased;
  }
  if (Contains(answer, "cannot")) {
    R.log.Write(answer);
    return ArmIdentity::Read;
  }
  const std::string reduced = Reduce(answer);
  std::string version;
  size_t tag = FindNoCase(reduced, "Mk7294v");
  if (tag != std::string::npos) version = reduced.substr(tag, 13);
  for (size_t i : {41u, 42u})
    if (i < reduced.size()) version += reduced[i];
  R.session().report.ArmFirmware(version);
  version += "\n";
  R.Status(version);
  R.log.Write(version);
  return ArmIdentity::Read;
}

IdentityDump Lect_Num_idm16C(RunContext& R, int afterProgramming) {
  const std::string answer = door::M16CIdentityDump(R.link);
  bool prompt = Contains(answer, instrument::kPrompt);
  if (!prompt || Contains(answer, "cannot")) {
    R.log.Write(answer);
    R.session().id.versM16C = 0;
    if (!afterProgramming) R.shared.rep_m16C = 99;
    return prompt ? IdentityDump::Answered : IdentityDump::NoPrompt;
  }
  const std::string reduced = Reduce(answer);
  char digit = reduced.size() > 21 ? reduced[21] : '\0';
  if (digit >= '0' && digit <= '9') R.session().id.versM16C = digit - '0';
  // The serial number's rule holds for a number the instrument said; an unread one (0) is
  // no old instrument's, and the identity's digit stands.
  if (R.session().id.NumSerie > 0 && R.session().id.NumSerie < 10000) {
    R.session().id.versM16C = 6;
    for (int i = 0; i < R.cfg.length_tab && i < kTabNumMax; ++i)
      if (R.cfg.tab_num[i] == R.session().id.NumSerie) R.session().id.versM16C = 7;
  }
  std::string shown;
  if (R.session().id.versM16C == 7) {
    shown = "7";
  } else if (digit == 'f') {
    R.session().id.versM16C = 7;
    R.shared.rep_m16C = 99;
    shown = "f";
  } else {
    shown = std::to_string(R.session().id.versM16C);
  }
  R.session().report.HardwareVersion(shown);
  std::string line = "\r\nhardware = " + shown + "\r\n";
  R.Status(line);
  R.log.Write(line);
  R.Status("\n..........\n");
  if (!afterProgramming) R.shared.rep_m16C = 0;
  return IdentityDump::Answered;
}

RestartResult detection_Num_idm16C(RunContext& R) {
  door::ReadM16CIdentity(R.link, 1.0);
  Lect_Num_idm16C(R, 0);
  if (Reboot4T(R) == RestartResult::NotBack && Reboot4T(R) == RestartResult::NotBack) {
    R.session().report.Problem("the instrument did not come back after two four-key restarts");
    return RestartResult::NotBack;
  }
  return RestartResult::Back;
}

}  // namespace velmar
