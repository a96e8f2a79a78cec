// Choosing the firmware variant that matches the instrument's hardware version.
#include <string>
#include <utility>
#include <vector>

#include "renesas/flash.h"
#include "upgrade/upgrade.h"

namespace velmar {

int detection_Appli(Loader& L) {
  LoaderState& s = L.st;
  const bool vaa = s.versM16C > 6;
  const int variant = vaa ? 7 : 6;
  const std::string tag = vaa ? "VAA" : "VAI";
  if (s.firsthex != variant) {
    s.Checksum67 = 0;
    ReadHexFile(L, L.VersionPath("zantor_mxt_stdln_" + tag + ".mot"), 0);
    s.firsthex = variant;
    if (s.Checksum67 != (vaa ? s.CV7 : s.CV6)) return 2;
  }
  // Staged again even when the variant was read before: what is sent must be the checked
  // variant, whatever happened to the copies since. A copy that cannot be made, or that
  // differs from what was checked, ends the run before the chip is touched.
  std::vector<std::pair<std::string, std::string>> copies = {{"zantor_mxt_stdln_" + tag + ".mot", "zantor_mxt_stdln.mot"}};
  if (s.ProgData) copies.push_back({"hddimg_K7294_" + tag + ".bin", "hddimg_K7294.bin"});
  if (s.ProgAppli) copies.push_back({"k7294_at91m55800_flash_" + tag + ".bin", "k7294_at91m55800_flash.bin"});
  for (const auto& [from, to] : copies) {
    std::string why;
    if (!StageCheckedCopy(L, from, to, &why)) {
      L.report.Problem(L.VersionPath(to) + ": " + why);
      L.log.Write(L.VersionPath(to) + ": " + why + "\n");
      return 3;
    }
  }
  return 0;
}

}  // namespace velmar
