// S-record reader: files made by srec_cat, compared with srec_cat's own binary.
#include <gtest/gtest.h>

#include <random>

#include "support/srecord_fixture.h"

namespace velmar::test {
namespace {

// Sum of count, address and data bytes of every record that carries data.
long long RecordSums(const std::string& text) {
  // Works on the text with its line breaks removed, stepping from record to record by each one's
  // own count.
  long long total = 0;
  std::string clean;
  for (char c : text)
    if (c != '\r' && c != '\n') clean += c;
  size_t at = 0;
  while ((at = clean.find('S', at)) != std::string::npos && at + 4 <= clean.size()) {
    int type = clean[at + 1] - '0';
    int count = std::stoi(clean.substr(at + 2, 2), nullptr, 16);
    // Address bytes by record type: three for S2 and S8, four for S3 and S7, two for the others.
    int width = type == 2 || type == 8 ? 3 : type == 3 || type == 7 ? 4 : 2;
    long long sum = count;
    // count also covers the checksum byte, which is left out by stopping at count - 1.
    // S1051234ABCD3C gives 5 + 0x12 + 0x34 + 0xAB + 0xCD = 451.
    for (int i = 0; i < count - 1; ++i) sum += std::stoi(clean.substr(at + 4 + 2 * i, 2), nullptr, 16);
    // A record with nothing beyond its address adds nothing: S9030000FC has count 3, and 2 is not
    // more than 2. An S0 header with text does count.
    if (count - 1 > width) total += sum;
    at += 4 + 2 * count;
  }
  return total;
}

struct SrecCase {
  const char* name;
  friend void PrintTo(const SrecCase& c, std::ostream* os) { *os << c.name; }
  int isR8C;
  uint32_t base, size;
  const char* addressLength;  // srec_cat's address length: 2 S19, 3 S28, 4 S37
  const char* blockSize;
  bool header;
  const char* lineEnd;  // how the test rewrites srec_cat's LF
  bool splitRecord;     // a line break in the middle of a record
};

class AgainstSrecCat : public SRecord, public ::testing::WithParamInterface<SrecCase> {};

TEST_P(AgainstSrecCat, BufferAndChecksumMatch) {
  const SrecCase& c = GetParam();
  std::mt19937 rng(c.base + c.size);
  // Shorter than the image, and placed 0x123 above the base, so there are gaps before and after it
  // that must read as 0xFF. For R8C that is 8269 bytes from offset 291, ending at 8560 of 16384.
  std::string bin(c.size / 2 + 77, '\0');
  for (auto& b : bin) b = static_cast<char>(rng());
  WriteFile(dir / "in.bin", bin);
  char offset[32];
  snprintf(offset, sizeof offset, "0x%X", c.base + 0x123);
  std::vector<std::string> args = {dir / "in.bin", "-binary", "-offset", offset, "-execution-start-address=0",
                                   "-o", dir / "gen.srec", "-motorola", "-disable=data-count",
                                   "-address-length=" + std::string(c.addressLength), "-obs=" + std::string(c.blockSize)};
  if (!c.header) args.push_back("-disable=header");
  ASSERT_EQ(Srec(args), 0);
  char lo[32], hi[32], neg[32];
  snprintf(lo, sizeof lo, "0x%X", c.base);
  snprintf(hi, sizeof hi, "0x%X", c.base + c.size);
  snprintf(neg, sizeof neg, "-0x%X", c.base);
  // Builds the reference: fills the gaps from base to base + size with 0xFF, then shifts
  // everything down by base so that ref.bin starts at buffer offset 0.
  ASSERT_EQ(Srec({dir / "gen.srec", "-motorola", "-fill", "0xFF", lo, hi, "-offset", neg, "-o", dir / "ref.bin",
                  "-binary"}),
            0);
  std::string text = ReadFile(dir / "gen.srec"), rewritten;
  for (char ch : text) rewritten += ch == '\n' ? std::string(c.lineEnd) : std::string(1, ch);
  // Searching from index 5 skips the first record's S and finds the second's. Nine characters on,
  // the break falls between the two digits of one byte: the first data byte in S1, the last
  // address byte in S2.
  if (c.splitRecord) rewritten.insert(rewritten.find("S", 5) + 9, c.lineEnd);
  loader->run().Checksum67 = 0;
  EXPECT_EQ(Read(rewritten, c.isR8C ? ChipKind::R8C : ChipKind::M16C), HexResult::Read);
  EXPECT_EQ(Buffer(0, c.size), ReadFile(dir / "ref.bin"));
  // Summed over srec_cat's own text, since changed line ends and a split record must not alter the
  // total.
  EXPECT_EQ(loader->run().Checksum67, RecordSums(text));
}

INSTANTIATE_TEST_SUITE_P(
    Srec, AgainstSrecCat,
    ::testing::Values(SrecCase{"S19R8C", 1, 0xC000, 0x4000, "2", "16", true, "\n", false},
                      SrecCase{"S19R8CCrLfSplit", 1, 0xC000, 0x4000, "2", "32", false, "\r\n", true},
                      SrecCase{"S28M16C", 0, 0x80000, 0x80000, "3", "32", true, "\r", false},
                      SrecCase{"S28M16CWideRecords", 0, 0x80000, 0x80000, "3", "250", false, "\n", true},
                      SrecCase{"S37M16C", 0, 0x80000, 0x80000, "4", "64", true, "\r\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::test
