// Choosing the firmware variant that matches the instrument's hardware version.
#include <string>
#include <utility>
#include <vector>

#include "link/instrument.h"
#include "renesas/flash.h"
#include "upgrade/upgrade.h"

namespace velmar {

VariantStaging detection_Appli(Loader& L) {
  LoaderState& s = L.st;
  const bool vaa = L.run().id.versM16C > 6;
  const int variant = vaa ? 7 : 6;
  const std::string tag = instrument::VariantTag(vaa);
  if (L.run().firsthex != variant) {
    L.run().Checksum67 = 0;
    ReadHexFile(L.run().Buffer, L.run().Checksum67, L.ImagePath(instrument::M16CRelease(tag)), ChipKind::M16C);
    L.run().firsthex = variant;
    if (L.run().Checksum67 != (vaa ? s.cfg.CV7 : s.cfg.CV6)) return VariantStaging::BadChecksum;
  }
  // Staged again even when the variant was read before: what is sent must be the checked
  // variant, whatever happened to the copies since. A copy that cannot be made, or that
  // differs from what was checked, ends the run before the chip is touched.
  std::vector<std::pair<std::string, std::string>> copies = {{instrument::M16CRelease(tag), instrument::kStagedM16C}};
  if (s.cfg.ProgData) copies.push_back({instrument::StorageByVariant(tag), instrument::kStagedStorage});
  if (s.cfg.ProgAppli) copies.push_back({instrument::ApplicationRelease(tag), instrument::kStagedApplication});
  for (const auto& [from, to] : copies) {
    std::string why;
    if (!StageCheckedCopy(L, from, to, &why)) {
      L.run().report.Problem(L.ImagePath(to) + ": " + why);
      L.log.Write(L.ImagePath(to) + ": " + why + "\n");
      return VariantStaging::CopyFailed;
    }
  }
  return VariantStaging::Staged;
}

}  // namespace velmar
