// The ini, its number table and the ID code file on any bytes; what the loader writes
// back must read back the same.
#include <cstdlib>

#include "fuzz/harness.h"

using namespace velmar;

namespace {

struct Read {
  int FirstInstall, ProgData, ProgAppli, ProgM16C, ProgR8C, ProgBoot, langue, versR8C, CV6, CV7, length_tab;
  std::array<int, kTabNumMax> tab_num;
  bool operator==(const Read&) const = default;
};

// A fresh start: the configuration fields as a new program has them, then the files read.
Read Start(std::string* written) {
  static fuzz::FuzzLoader* f = new fuzz::FuzzLoader;
  static const LoaderState fresh;
  LoaderState& s = f->loader.st;
  s.cfg.FirstInstall = fresh.cfg.FirstInstall;
  s.cfg.ProgData = fresh.cfg.ProgData;
  s.cfg.ProgAppli = fresh.cfg.ProgAppli;
  s.cfg.ProgM16C = fresh.cfg.ProgM16C;
  s.cfg.ProgR8C = fresh.cfg.ProgR8C;
  s.cfg.ProgBoot = fresh.cfg.ProgBoot;
  s.cfg.langue = fresh.cfg.langue;
  s.cfg.versR8C = fresh.cfg.versR8C;
  s.cfg.CV6 = fresh.cfg.CV6;
  s.cfg.CV7 = fresh.cfg.CV7;
  s.cfg.tab_num = fresh.cfg.tab_num;
  s.cfg.length_tab = fresh.cfg.length_tab;
  s.cfg.IdCodeM16C = fresh.cfg.IdCodeM16C;
  s.cfg.IdCodeR8C = fresh.cfg.IdCodeR8C;
  ReadConfig(f->loader);
  ReadIdCodes(f->loader);
  if (s.cfg.length_tab < 0 || s.cfg.length_tab > kTabNumMax) abort();
  Read r{s.cfg.FirstInstall, s.cfg.ProgData, s.cfg.ProgAppli, s.cfg.ProgM16C, s.cfg.ProgR8C, s.cfg.ProgBoot, s.cfg.langue,
         s.cfg.versR8C,      s.cfg.CV6,      s.cfg.CV7,       s.cfg.length_tab, s.cfg.tab_num};
  if (!WriteConfig(f->loader)) abort();
  *written = test::ReadFile(fuzz::WorkDir() + "/Velmar-loader.ini");
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::WorkDir();
  std::string bytes(reinterpret_cast<const char*>(data), size);
  size_t cut = bytes.find('\x01');  // ini before it, ID codes after it
  test::WriteFile(fuzz::WorkDir() + "/Velmar-loader.ini", bytes.substr(0, cut));
  test::WriteFile(fuzz::WorkDir() + "/Velmar-loader.idcodes", cut == std::string::npos ? "" : bytes.substr(cut + 1));

  std::string first, second;
  Read a = Start(&first);
  Read b = Start(&second);
  // The first start may mend what it read (a bad language, the bootloader selection), and
  // the lines it could not read go back as they were: once its shutdown wrote the line
  // that stopped the reading, the second start reads them and may mend them in turn. From
  // the third start on, a start and its shutdown change nothing; the table never changes.
  std::string third, fourth;
  Read c = Start(&third);
  Read d = Start(&fourth);
  if (!(c == d) || third != fourth) abort();
  if (a.length_tab != b.length_tab) abort();
  for (int i = 0; i < a.length_tab; ++i)
    if (a.tab_num[i] != b.tab_num[i]) abort();
  return 0;
}
