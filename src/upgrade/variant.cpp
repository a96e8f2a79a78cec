// Choosing the firmware variant that matches the instrument's hardware version.
#include <string>
#include <utility>
#include <vector>

#include "link/instrument.h"
#include "renesas/flash.h"
#include "upgrade/upgrade.h"

namespace velmar {

VariantStaging detection_Appli(RunContext& R) {
  const bool vaa = R.session().id.versM16C > 6;
  const int variant = vaa ? 7 : 6;
  const std::string tag = instrument::VariantTag(vaa);
  if (R.session().firsthex != variant) {
    R.session().Checksum67 = 0;
    ReadHexFile(R.session().Buffer, R.session().Checksum67, R.ImagePath(instrument::M16CRelease(tag)), ChipKind::M16C);
    R.session().firsthex = variant;
    if (R.session().Checksum67 != (vaa ? R.cfg.CV7 : R.cfg.CV6)) return VariantStaging::BadChecksum;
  }
  // Staged again even when the variant was read before: what is sent must be the checked
  // variant, whatever happened to the copies since. A copy that cannot be made, or that
  // differs from what was checked, ends the run before the chip is touched.
  std::vector<std::pair<std::string, std::string>> copies = {{instrument::M16CRelease(tag), instrument::kStagedM16C}};
  if (R.steps().ProgData) copies.push_back({instrument::StorageByVariant(tag), instrument::kStagedStorage});
  if (R.steps().ProgAppli) copies.push_back({instrument::ApplicationRelease(tag), instrument::kStagedApplication});
  for (const auto& [from, to] : copies) {
    std::string why;
    if (!StageCheckedCopy(R, from, to, &why)) {
      R.session().report.Problem(R.ImagePath(to) + ": " + why);
      R.log.Write(R.ImagePath(to) + ": " + why + "\n");
      return VariantStaging::CopyFailed;
    }
  }
  return VariantStaging::Staged;
}

}  // namespace velmar
