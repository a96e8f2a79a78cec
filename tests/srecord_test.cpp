// S-record reader: the edge cases of the format.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "renesas/flash.h"
#include "support/srecord_fixture.h"

namespace velmar::test {
namespace {

// Pins down how the S-record reader treats malformed text, addresses at the image limits and its
// running checksum. Table rows feed literal text through Edges and compare the result code and the
// sum, while the later tests build records with Rec and look at the bytes that land in Buffer.
// Checksum67 adds up across reads, so a test that compares it sets it first.
struct EdgeCase {
  const char* name;
  friend void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }
  int isR8C;
  const char* text;
  HexResult result;
  int checksum;
};

class Edges : public SRecord, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(Edges, ResultAndSum) {
  const EdgeCase& c = GetParam();
  loader->run().Checksum67 = 0;
  EXPECT_EQ(Read(c.text, c.isR8C ? ChipKind::R8C : ChipKind::M16C), c.result);
  EXPECT_EQ(loader->run().Checksum67, c.checksum);
}

// 451 is 5 + 0x12 + 0x34 + 0xAB + 0xCD, the count, address and data of the S1 record. A record's
// sum is added before its checksum is compared, so BadChecksum still shows 451, while a malformed
// or cut record adds nothing. LowerCaseDigits reaches 451 too: lower-case hex is accepted, and it
// is the small s of the next record that stops the read.
INSTANTIATE_TEST_SUITE_P(
    Srec, Edges,
    ::testing::Values(EdgeCase{"GoodRecordBelowBothBases", 0, "S1051234ABCD3C\nS9030000FC\n", HexResult::Read, 451},
                      EdgeCase{"EndRecordAddsNothing", 1, "S9030000FC", HexResult::Read, 0},
                      EdgeCase{"LowerCaseDigits", 0, "S1051234abcd3c\ns9030000fc", HexResult::NoRecordStart, 451},
                      EdgeCase{"BlankBetweenRecords", 0, "S1051234ABCD3C\n S9030000FC\n", HexResult::NoRecordStart, 451},
                      EdgeCase{"TextAfterTheEndIsNeverRead", 0, "S9030000FC\nthis is not a record", HexResult::Read, 0},
                      EdgeCase{"NoEndRecord", 0, "S1051234ABCD3C\n", HexResult::Truncated, 451},
                      EdgeCase{"RecordCutByEndOfFile", 0, "S1051234AB", HexResult::Truncated, 0},
                      EdgeCase{"TypeFour", 0, "S4051234ABCD3C\n", HexResult::BadType, 0},
                      EdgeCase{"TypeLetter", 0, "SX051234ABCD3C\n", HexResult::BadType, 0},
                      EdgeCase{"BadChecksumIsSummedFirst", 0, "S1051234ABCD3D\nS9030000FC", HexResult::BadChecksum, 451},
                      EdgeCase{"NonHexInData", 0, "S1051234ABCG3C\nS9030000FC", HexResult::BadField, 0},
                      EdgeCase{"CountTooSmall", 0, "S102123400\nS9030000FC", HexResult::BadField, 0},
                      EdgeCase{"HeaderIsSummed", 0, "S00600004844521B\nS9030000FC", HexResult::Read, 6 + 0x48 + 0x44 + 0x52}),
    [](const auto& info) { return std::string(info.param.name); });

// The sum carries over from call to call; past the int range it wraps as 32-bit
// arithmetic does, with no undefined overflow (a 17 MB file of 0xFF records gets there).
TEST_F(SRecord, ChecksumWrapsModuloTwoToTheThirtyTwo) {
  loader->run().Checksum67 = INT32_MAX - 100;
  EXPECT_EQ(Read("S1051234ABCD3C\nS9030000FC\n", ChipKind::M16C), HexResult::Read);
  // 2147483647 - 100 + 451 is 2147483998, which as a signed 32-bit value is -2147483298. The
  // expected value is worked out in unsigned arithmetic so that the test does not overflow either.
  EXPECT_EQ(loader->run().Checksum67, static_cast<int>(static_cast<uint32_t>(INT32_MAX) - 100u + 451u));
}

TEST_F(SRecord, MissingFileStillFillsTheImage) {
  // A value other than 0xFF, so the check below proves the fill took place even though no file
  // could be opened.
  loader->run().Buffer[5] = 0;
  EXPECT_EQ(ReadHexFile(loader->run().Buffer, loader->run().Checksum67, dir / "none.mot", ChipKind::M16C), HexResult::Unopened);
  EXPECT_EQ(loader->run().Buffer[5], 0xFF);
}

// One well-formed record.
std::string Rec(int type, uint32_t address, const std::vector<uint8_t>& data) {
  int width = type == 2 || type == 8 ? 3 : type == 3 || type == 7 ? 4 : 2;
  // The count covers address, data and the checksum byte, and has to fit in one byte: with a
  // two-byte address that allows 252 data bytes.
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(width + data.size() + 1)};
  for (int i = width - 1; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(address >> (8 * i)));
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  // The checksum is the inverted low byte of the sum. Address 0x1234 with data AB CD sums to
  // 0x1C3, and inverting 0xC3 gives 0x3C.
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
  // The first record straddles the base, so the limit has to be applied to each byte, not to the
  // whole record. 0xFFFFF is the last address kept, at offset 0x7FFFF.
  EXPECT_EQ(Read(Rec(3, 0x7FFFF, {0x11, 0x22}) + Rec(3, 0xFFFFF, {0x44}) + Rec(7, 0, {}), ChipKind::M16C), HexResult::Read);
  EXPECT_EQ(loader->run().Buffer[0], 0x22);  // 0x7FFFF dropped, 0x80000 at offset 0
  EXPECT_EQ(loader->run().Buffer[0x7FFFF], 0x44);
}

TEST_F(SRecord, R8CImageBoundaries) {
  EXPECT_EQ(Read(Rec(1, 0xBFFF, {0x55, 0x66}) + Rec(2, 0x10000, {0x77}) + Rec(9, 0, {}), ChipKind::R8C), HexResult::Read);
  EXPECT_EQ(loader->run().Buffer[0], 0x66);
  EXPECT_EQ(loader->run().Buffer[0x3FFF], 0xFF);
  // Past the R8C image but inside the buffer: kept, never programmed.
  EXPECT_EQ(loader->run().Buffer[0x4000], 0x77);
}

TEST_F(SRecord, AddressesPastTheBufferAreDropped) {
  std::vector<uint8_t> before(loader->run().Buffer.begin(), loader->run().Buffer.end());
  // 0x100000 is offset 0x80000, one past the last byte of the buffer; 0x7FFFFFF0 lies far beyond
  // it. Both are dropped without turning the read into an error.
  EXPECT_EQ(Read(Rec(3, 0x100000, {0x99}) + Rec(3, 0x7FFFFFF0, {0x98}) + Rec(7, 0, {}), ChipKind::M16C), HexResult::Read);
  EXPECT_TRUE(std::all_of(loader->run().Buffer.begin(), loader->run().Buffer.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(SRecord, TopBitAddressCountsAsBelowTheBase) {
  // Cut down to its low 20 bits, this address would be 0x80000 and land on offset 0, which is why
  // Buffer[0] is the byte to check.
  EXPECT_EQ(Read(Rec(3, 0x80080000, {0x11}) + Rec(7, 0, {}), ChipKind::M16C), HexResult::Read);
  EXPECT_EQ(loader->run().Buffer[0], 0xFF);
}

TEST_F(SRecord, R8CReadRefillsOnlyItsSixteenKilobytes) {
  // Offset 0x5000 lies above the 0x4000 bytes of the R8C image, so whatever an earlier read left
  // there survives.
  loader->run().Buffer[0x5000] = 0x12;
  EXPECT_EQ(Read(Rec(9, 0, {}), ChipKind::R8C), HexResult::Read);
  EXPECT_EQ(loader->run().Buffer[0x5000], 0x12);
}

}  // namespace
}  // namespace velmar::test
