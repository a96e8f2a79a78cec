// Choosing the firmware variant that matches the instrument's hardware version.
#include "renesas/flash.h"
#include "upgrade/upgrade.h"

namespace velmar {

int detection_Appli(Loader& L) {
  LoaderState& s = L.st;
  const bool vaa = s.versM16C > 6;
  const int variant = vaa ? 7 : 6;
  if (s.firsthex == variant) return 0;
  const char* tag = vaa ? "VAA" : "VAI";
  s.Checksum67 = 0;
  ReadHexFile(L, L.VersionPath(std::string("zantor_mxt_stdln_") + tag + ".mot"), 0);
  s.firsthex = variant;
  if (s.Checksum67 != (vaa ? s.CV7 : s.CV6)) return 2;
  CopyFileReplace(L.VersionPath(std::string("zantor_mxt_stdln_") + tag + ".mot"),
                  L.VersionPath("zantor_mxt_stdln.mot"));
  CopyFileReplace(L.VersionPath(std::string("hddimg_K7294_") + tag + ".bin"), L.VersionPath("hddimg_K7294.bin"));
  CopyFileReplace(L.VersionPath(std::string("k7294_at91m55800_flash_") + tag + ".bin"),
                  L.VersionPath("k7294_at91m55800_flash.bin"));
  return 0;
}

}  // namespace velmar
