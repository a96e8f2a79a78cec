/*
 * Builds a demo firmware folder and the ini that goes with it. Pseudo-random bytes from fixed
 * seeds, stamped with tags and the demo mark, become either raw binary files or S-record text, so
 * two runs give the same images. The checksums in the ini are gathered while the S-record text is
 * made, so the records must be complete before the ini is printed. WriteDemo first decides whether
 * it may touch the folder, and on a refusal returns before anything is created.
 */
#include "demo.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

namespace sim {
namespace {

// Xorshift step on a state the caller keeps. A state of zero would stay zero for good, which is
// why DemoBlob replaces a zero seed with 1.
uint32_t Next(uint32_t* s) {
  *s ^= *s << 13;
  *s ^= *s >> 17;
  *s ^= *s << 5;
  return *s;
}

// A path that cannot be opened leaves the stream failed, so the write does nothing and the result
// is false.
bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string AsString(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

}  // namespace

// The total is added to *sum, not assigned: the caller starts it at zero and may run several calls
// into one total, as withTop does. recordBytes must be above zero, or the loop would never
// advance, and small enough for the count to fit one byte.
std::string MakeSRecords(const std::vector<uint8_t>& data, uint32_t address, int type, int recordBytes,
                         bool header, long long* sum) {
  std::string out;
  char buf[16];
  auto record = [&](int t, uint32_t addr, const uint8_t* bytes, int n, bool count) {
    // The address takes 2 bytes in S0, S1 and S9, 3 in S2 and S8, 4 otherwise. The count covers
    // address, data and the checksum byte: an S2 record of 32 bytes has 3 + 32 + 1 = 36, so it
    // begins "S224".
    int width = (t == 0 || t == 1 || t == 9) ? 2 : (t == 2 || t == 8) ? 3 : 4;
    int cnt = width + n + 1;
    unsigned s = static_cast<unsigned>(cnt);
    std::snprintf(buf, sizeof buf, "S%d%02X", t, cnt);
    out += buf;
    for (int i = width - 1; i >= 0; --i) {
      uint8_t a = static_cast<uint8_t>(addr >> (8 * i));
      s += a;
      std::snprintf(buf, sizeof buf, "%02X", a);
      out += buf;
    }
    for (int i = 0; i < n; ++i) {
      s += bytes[i];
      std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
      out += buf;
    }
    // Here s holds count, address and data but not yet the checksum byte. The S0 header is counted
    // as well; the end record is not.
    if (count && n > 0 && sum) *sum += s;
    // Ones' complement of the low byte. An end record S9 at address 0 sums to 3, which gives FC
    // and the text "S9030000FC".
    std::snprintf(buf, sizeof buf, "%02X\r\n", static_cast<unsigned>(~s & 0xFF));
    out += buf;
  };
  if (header) {
    const std::string mark = kDemoMark;
    record(0, 0, reinterpret_cast<const uint8_t*>(mark.data()), static_cast<int>(mark.size()), true);
  }
  for (size_t off = 0; off < data.size(); off += static_cast<size_t>(recordBytes)) {
    // Erased stretches are not written, as a linker's output leaves gaps.
    size_t n = std::min(data.size() - off, static_cast<size_t>(recordBytes));
    bool blank = true;
    // Only a stretch that is 0xFF throughout is skipped; a record with a single other byte is
    // written whole.
    for (size_t i = 0; i < n; ++i) blank = blank && data[off + i] == 0xFF;
    if (blank) continue;
    record(type, address + static_cast<uint32_t>(off), data.data() + off, static_cast<int>(n), true);
  }
  // The end record must match the data type: S1 closes with S9, S2 with S8, S3 with S7.
  record(type == 1 ? 9 : type == 2 ? 8 : 7, 0, nullptr, 0, false);
  return out;
}

std::vector<uint8_t> DemoBlob(uint32_t seed, uint32_t bytes, const std::string& tag) {
  std::vector<uint8_t> v(bytes);
  uint32_t s = seed ? seed : 1;
  for (auto& b : v) b = static_cast<uint8_t>(Next(&s));
  // The tag goes in at 0x100, clear of the 20-byte mark at 0x40. An image too small for it is left
  // without a tag, and no error is raised. The zero written after it ends the tag for a reader
  // that scans up to a NUL; random bytes follow.
  if (!tag.empty() && bytes > tag.size() + 0x200) std::copy(tag.begin(), tag.end(), v.begin() + 0x100);
  if (!tag.empty() && bytes > tag.size() + 0x200) v[0x100 + tag.size()] = 0;
  const std::string mark = kDemoMark;
  if (bytes >= 0x200) std::copy(mark.begin(), mark.end(), v.begin() + 0x40);
  return v;
}

std::vector<uint8_t> DemoM16C(const char* tag, uint32_t bytes) {
  std::vector<uint8_t> v = DemoBlob(0x16C + tag[9], bytes, tag);
  // The reset and fixed vectors live in the last page of the chip; a real image has them.
  return v;
}

std::vector<uint8_t> DemoR8C(int version) {
  std::vector<uint8_t> v = DemoBlob(0x48C, 0x1000, "");
  // The version is decimal text: 0x1B becomes "r8cver:27". Its 9 characters and the closing zero
  // end at 0x29, before the demo mark at 0x40.
  std::string mark = "r8cver:" + std::to_string(version);
  std::copy(mark.begin(), mark.end(), v.begin() + 0x20);
  v[0x20 + mark.size()] = 0;
  return v;
}

std::string WriteDemo(const std::string& dir, bool fullSize) {
  struct stat st {};
  // With the stamp present both refusals below are skipped and the old demo is overwritten.
  const bool stamped = stat((dir + "/" + kDemoStamp).c_str(), &st) == 0;
  if (!stamped && stat((dir + "/version").c_str(), &st) == 0)
    return dir + "/version exists and is not demo firmware (a release?): nothing written; make the demo in "
                 "a folder of its own";
  if (!stamped && stat((dir + "/Velmar-loader.ini").c_str(), &st) == 0)
    return dir + "/Velmar-loader.ini exists and was not written by --make-demo: nothing written; make the "
                 "demo in a folder of its own";
  // The result is ignored because the folder may exist already; one that could not be made shows
  // up when the first file fails to open.
  mkdir(dir.c_str(), 0755);
  std::string ver = dir + "/version";
  mkdir(ver.c_str(), 0755);
  struct Out {
    const char* name;
    std::string bytes;
  };
  long long cv6 = 0, cv7 = 0;
  // Full size: the M16C images fill most of the chip, the storage and application images
  // are what takes a release 16 and 5 minutes at 115200 baud.
  const uint32_t kKiB = 1024;
  std::vector<uint8_t> m6 = DemoM16C(kTagHw6, fullSize ? 0x68000 : 0x9000),
                       m7 = DemoM16C(kTagHw7, fullSize ? 0x70000 : 0xA000);
  std::vector<uint8_t> top(0x100, 0xFF);  // vector page: reset vector of the image
  // Only the last four bytes are set, to 80 81 82 83. The blank records before them are dropped,
  // so the page yields one data record, at 0xFFFE0.
  for (int i = 0; i < 4; ++i) top[0xFC + i] = static_cast<uint8_t>(0x80 + i);
  std::string mot6 = MakeSRecords(m6, 0x80000, 2, 32, true, &cv6);
  std::string mot7 = MakeSRecords(m7, 0x80000, 2, 32, true, &cv7);
  // The vector page goes in as its own records, before the end record.
  auto withTop = [&](std::string mot, long long* sum) {
    std::string vec = MakeSRecords(top, 0xFFF00, 2, 32, false, sum);
    // Hex digits hold no S, so the last "S8" is the end record. The vector records are made
    // without a header and lose their own end record, which leaves one of each in the joined text.
    size_t end = mot.rfind("S8");
    return mot.substr(0, end) + vec.substr(0, vec.rfind("S8")) + mot.substr(end);
  };
  mot6 = withTop(mot6, &cv6);
  mot7 = withTop(mot7, &cv7);
  std::string r8c = MakeSRecords(DemoR8C(kDemoR8CVersion), 0xC000, 1, 16, true, nullptr);
  Out files[] = {
      {"zantor_bootloader.bin", AsString(DemoBlob(0xB007, 48 * 1024, "zantor bootloader 2.00"))},
      {"hddimg_k7294_DeEnEsFrIt_VAI.bin",
       AsString(DemoBlob(0xDA7A6, (fullSize ? 8800 : 160) * kKiB, "storage VAI"))},
      {"hddimg_k7294_DeEnEsFrIt_VAA.bin",
       AsString(DemoBlob(0xDA7A7, (fullSize ? 9000 : 170) * kKiB, "storage VAA"))},
      {"k7294_at91m55800_flash_VAI.bin",
       AsString(DemoBlob(0xA6, (fullSize ? 2600 : 96) * kKiB, "Mk7294v01r09b05_ARM7_appli_VAI"))},
      {"k7294_at91m55800_flash_VAA.bin",
       AsString(DemoBlob(0xA7, (fullSize ? 2700 : 100) * kKiB, "Mk7294v02r00b02_ARM7_appli_VAA"))},
      {"zantor_mxt_stdln_VAI.mot", mot6},
      {"zantor_mxt_stdln_VAA.mot", mot7},
      {"R8C-K7294.mot", r8c},
  };
  for (auto& f : files)
    if (!WriteFile(ver + "/" + f.name, f.bytes)) return std::string("cannot write ") + ver + "/" + f.name;
  char ini[256];
  // The R8C version is printed twice, in decimal and in hex ("27 1b"), then the two M16C checksums
  // in decimal, hardware 6 image first.
  std::snprintf(ini, sizeof ini,
                "0\r\n*\r\n1\r\n1\r\n1\r\n1\r\n*\r\n1\r\n*\r\n%d %x\r\n*\r\n%lld\r\n%lld\r\n***\r\n1234\r\n*****\r\n",
                kDemoR8CVersion, kDemoR8CVersion, cv6, cv7);
  if (!WriteFile(dir + "/Velmar-loader.ini", ini)) return "cannot write " + dir + "/Velmar-loader.ini";
  if (!WriteFile(dir + "/" + kDemoStamp,
                 "Demonstration firmware written by velmar-sim --make-demo; never for a real instrument.\n"))
    return "cannot write " + dir + "/" + kDemoStamp;
  return "";
}

}  // namespace sim
