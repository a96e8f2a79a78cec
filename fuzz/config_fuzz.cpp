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
  s.FirstInstall = fresh.FirstInstall;
  s.ProgData = fresh.ProgData;
  s.ProgAppli = fresh.ProgAppli;
  s.ProgM16C = fresh.ProgM16C;
  s.ProgR8C = fresh.ProgR8C;
  s.ProgBoot = fresh.ProgBoot;
  s.langue = fresh.langue;
  s.versR8C = fresh.versR8C;
  s.CV6 = fresh.CV6;
  s.CV7 = fresh.CV7;
  s.tab_num = fresh.tab_num;
  s.length_tab = fresh.length_tab;
  s.IdCodeM16C = fresh.IdCodeM16C;
  s.IdCodeR8C = fresh.IdCodeR8C;
  ReadConfig(f->loader);
  ReadIdCodes(f->loader);
  if (s.length_tab < 0 || s.length_tab > kTabNumMax) abort();
  Read r{s.FirstInstall, s.ProgData, s.ProgAppli, s.ProgM16C, s.ProgR8C, s.ProgBoot, s.langue,
         s.versR8C,      s.CV6,      s.CV7,       s.length_tab, s.tab_num};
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
