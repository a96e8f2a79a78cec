// The file digest of the run report against coreutils' sha256sum.
#include <gtest/gtest.h>

#include <string>

#include "records/sha256.h"
#include "support/fixtures.h"
#include "support/report_checks.h"

namespace velmar::test {
namespace {

// Sizes around the 56-byte padding limit and the 64 KiB read chunk, against coreutils.
TEST(AgainstSha256sum, FilesAgreeWithCoreutilsAroundBlockAndChunkEdges) {
  TempDir dir;
  for (size_t size : {55u, 56u, 63u, 64u, 65u, 65535u, 65536u, 65537u}) {
    std::string bytes;
    for (size_t i = 0; i < size; ++i) bytes += static_cast<char>((i * 131 + 7) & 0xFF);
    std::string path = dir / ("f" + std::to_string(size));
    WriteFile(path, bytes);
    std::string hex;
    uint64_t got = 0;
    ASSERT_TRUE(Sha256File(path, &hex, &got));
    EXPECT_EQ(got, size);
    EXPECT_EQ(hex, Sha256Sum(path)) << size;
  }
  std::string hex;
  uint64_t size = 0;
  EXPECT_FALSE(Sha256File(dir / "missing", &hex, &size));
}

}  // namespace
}  // namespace velmar::test
