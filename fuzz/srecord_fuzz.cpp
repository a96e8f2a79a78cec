// The S-record reader on any bytes: a release folder's .mot files are not trusted.
#include <cstdio>

#include "fuzz/harness.h"
#include "renesas/flash.h"

using namespace velmar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::FuzzLoader* f = new fuzz::FuzzLoader;
  const std::string path = fuzz::WorkDir() + "/image.mot";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return 0;
  if (size > 1) std::fwrite(data + 1, 1, size - 1, out);
  std::fclose(out);
  const ChipKind chip = size > 0 && (data[0] & 1) ? ChipKind::R8C : ChipKind::M16C;
  int r = HexErrorNumber(ReadHexFile(f->loader.run().Buffer, f->loader.run().Checksum67, path, chip));
  if (r > 0 || r < -6) abort();  // only the named results
  return 0;
}
