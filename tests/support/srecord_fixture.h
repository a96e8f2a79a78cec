// A loader that reads S-record text written to a file of its own.
#pragma once

#include <string>
#include <vector>

#include "renesas/flash.h"
#include "support/loader_fixture.h"

namespace velmar::test {

class SRecord : public LoaderFixture {
 protected:
  HexResult Read(const std::string& text, ChipKind isR8C) {
    WriteFile(dir / "image.mot", text);
    return ReadHexFile(loader->run().Buffer, loader->run().Checksum67, dir / "image.mot", isR8C);
  }
  std::string Buffer(size_t offset, size_t n) {
    return std::string(loader->run().Buffer.begin() + offset, loader->run().Buffer.begin() + offset + n);
  }
  static int Srec(const std::vector<std::string>& args) {
    SpawnRunner run;
    return run.Run("/usr/bin/srec_cat", args);
  }
};

}  // namespace velmar::test
