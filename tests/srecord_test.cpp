// S-record reader: files made by srec_cat, compared with srec_cat's own binary,
// and the edge cases of the format.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "renesas/flash.h"
#include "support/loader_fixture.h"

namespace velmar::test {
namespace {

class SRecord : public LoaderFixture {
 protected:
  int Read(const std::string& text, int isR8C) {
    WriteFile(dir / "image.mot", text);
    return ReadHexFile(*loader, dir / "image.mot", isR8C);
  }
  std::string Buffer(size_t offset, size_t n) {
    return std::string(loader->st.Buffer.begin() + offset, loader->st.Buffer.begin() + offset + n);
  }
  static int Srec(const std::vector<std::string>& args) {
    SpawnRunner run;
    return run.Run("/usr/bin/srec_cat", args);
  }
};

// Sum of count, address and data bytes of every record that carries data.
long long RecordSums(const std::string& text) {
  long long total = 0;
  std::string clean;
  for (char c : text)
    if (c != '\r' && c != '\n') clean += c;
  size_t at = 0;
  while ((at = clean.find('S', at)) != std::string::npos && at + 4 <= clean.size()) {
    int type = clean[at + 1] - '0';
    int count = std::stoi(clean.substr(at + 2, 2), nullptr, 16);
    int width = type == 2 || type == 8 ? 3 : type == 3 || type == 7 ? 4 : 2;
    long long sum = count;
    for (int i = 0; i < count - 1; ++i) sum += std::stoi(clean.substr(at + 4 + 2 * i, 2), nullptr, 16);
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
  ASSERT_EQ(Srec({dir / "gen.srec", "-motorola", "-fill", "0xFF", lo, hi, "-offset", neg, "-o", dir / "ref.bin",
                  "-binary"}),
            0);
  std::string text = ReadFile(dir / "gen.srec"), rewritten;
  for (char ch : text) rewritten += ch == '\n' ? std::string(c.lineEnd) : std::string(1, ch);
  if (c.splitRecord) rewritten.insert(rewritten.find("S", 5) + 9, c.lineEnd);
  loader->st.Checksum67 = 0;
  EXPECT_EQ(Read(rewritten, c.isR8C), 0);
  EXPECT_EQ(Buffer(0, c.size), ReadFile(dir / "ref.bin"));
  EXPECT_EQ(loader->st.Checksum67, RecordSums(text));
}

INSTANTIATE_TEST_SUITE_P(
    Srec, AgainstSrecCat,
    ::testing::Values(SrecCase{"S19R8C", 1, 0xC000, 0x4000, "2", "16", true, "\n", false},
                      SrecCase{"S19R8CCrLfSplit", 1, 0xC000, 0x4000, "2", "32", false, "\r\n", true},
                      SrecCase{"S28M16C", 0, 0x80000, 0x80000, "3", "32", true, "\r", false},
                      SrecCase{"S28M16CWideRecords", 0, 0x80000, 0x80000, "3", "250", false, "\n", true},
                      SrecCase{"S37M16C", 0, 0x80000, 0x80000, "4", "64", true, "\r\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct EdgeCase {
  const char* name;
  friend void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }
  int isR8C;
  const char* text;
  int result;
  int checksum;
};

class Edges : public SRecord, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(Edges, ResultAndSum) {
  const EdgeCase& c = GetParam();
  loader->st.Checksum67 = 0;
  EXPECT_EQ(Read(c.text, c.isR8C), c.result);
  EXPECT_EQ(loader->st.Checksum67, c.checksum);
}

INSTANTIATE_TEST_SUITE_P(
    Srec, Edges,
    ::testing::Values(EdgeCase{"GoodRecordBelowBothBases", 0, "S1051234ABCD3C\nS9030000FC\n", 0, 451},
                      EdgeCase{"EndRecordAddsNothing", 1, "S9030000FC", 0, 0},
                      EdgeCase{"LowerCaseDigits", 0, "S1051234abcd3c\ns9030000fc", -2, 451},
                      EdgeCase{"BlankBetweenRecords", 0, "S1051234ABCD3C\n S9030000FC\n", -2, 451},
                      EdgeCase{"TextAfterTheEndIsNeverRead", 0, "S9030000FC\nthis is not a record", 0, 0},
                      EdgeCase{"NoEndRecord", 0, "S1051234ABCD3C\n", -5, 451},
                      EdgeCase{"RecordCutByEndOfFile", 0, "S1051234AB", -5, 0},
                      EdgeCase{"TypeFour", 0, "S4051234ABCD3C\n", -3, 0},
                      EdgeCase{"TypeLetter", 0, "SX051234ABCD3C\n", -3, 0},
                      EdgeCase{"BadChecksumIsSummedFirst", 0, "S1051234ABCD3D\nS9030000FC", -4, 451},
                      EdgeCase{"NonHexInData", 0, "S1051234ABCG3C\nS9030000FC", -6, 0},
                      EdgeCase{"CountTooSmall", 0, "S102123400\nS9030000FC", -6, 0},
                      EdgeCase{"HeaderIsSummed", 0, "S00600004844521B\nS9030000FC", 0, 6 + 0x48 + 0x44 + 0x52}),
    [](const auto& info) { return std::string(info.param.name); });

// The sum carries over from call to call; past the int range it wraps as 32-bit
// arithmetic does, with no undefined overflow (a 17 MB file of 0xFF records gets there).
TEST_F(SRecord, ChecksumWrapsModuloTwoToTheThirtyTwo) {
  loader->st.Checksum67 = INT32_MAX - 100;
  EXPECT_EQ(Read("S1051234ABCD3C\nS9030000FC\n", 0), 0);
  EXPECT_EQ(loader->st.Checksum67, static_cast<int>(static_cast<uint32_t>(INT32_MAX) - 100u + 451u));
}

TEST_F(SRecord, MissingFileStillFillsTheImage) {
  loader->st.Buffer[5] = 0;
  EXPECT_EQ(ReadHexFile(*loader, dir / "none.mot", 0), -1);
  EXPECT_EQ(loader->st.Buffer[5], 0xFF);
}

// One well-formed record.
std::string Rec(int type, uint32_t address, const std::vector<uint8_t>& data) {
  int width = type == 2 || type == 8 ? 3 : type == 3 || type == 7 ? 4 : 2;
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(width + data.size() + 1)};
  for (int i = width - 1; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(address >> (8 * i)));
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  bytes.push_back(static_cast<uint8_t>(~sum));
  std::string out = "S" + std::to_string(type);
  char hex[3];
  for (uint8_t b : bytes) {
    snprintf(hex, sizeof hex, "%02X", b);
    out += hex;
  }
  return out + "\r\n";
}

TEST_F(SRecord, M16CImageBoundaries) {
  EXPECT_EQ(Read(Rec(3, 0x7FFFF, {0x11, 0x22}) + Rec(3, 0xFFFFF, {0x44}) + Rec(7, 0, {}), 0), 0);
  EXPECT_EQ(loader->st.Buffer[0], 0x22);  // 0x7FFFF dropped, 0x80000 at offset 0
  EXPECT_EQ(loader->st.Buffer[0x7FFFF], 0x44);
}

TEST_F(SRecord, R8CImageBoundaries) {
  EXPECT_EQ(Read(Rec(1, 0xBFFF, {0x55, 0x66}) + Rec(2, 0x10000, {0x77}) + Rec(9, 0, {}), 1), 0);
  EXPECT_EQ(loader->st.Buffer[0], 0x66);
  EXPECT_EQ(loader->st.Buffer[0x3FFF], 0xFF);
  // Past the R8C image but inside the buffer: kept, never programmed.
  EXPECT_EQ(loader->st.Buffer[0x4000], 0x77);
}

TEST_F(SRecord, AddressesPastTheBufferAreDropped) {
  std::vector<uint8_t> before(loader->st.Buffer.begin(), loader->st.Buffer.end());
  EXPECT_EQ(Read(Rec(3, 0x100000, {0x99}) + Rec(3, 0x7FFFFFF0, {0x98}) + Rec(7, 0, {}), 0), 0);
  EXPECT_TRUE(std::all_of(loader->st.Buffer.begin(), loader->st.Buffer.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(SRecord, TopBitAddressCountsAsBelowTheBase) {
  EXPECT_EQ(Read(Rec(3, 0x80080000, {0x11}) + Rec(7, 0, {}), 0), 0);
  EXPECT_EQ(loader->st.Buffer[0], 0xFF);
}

TEST_F(SRecord, R8CReadRefillsOnlyItsSixteenKilobytes) {
  loader->st.Buffer[0x5000] = 0x12;
  EXPECT_EQ(Read(Rec(9, 0, {}), 1), 0);
  EXPECT_EQ(loader->st.Buffer[0x5000], 0x12);
}

}  // namespace
}  // namespace velmar::test
