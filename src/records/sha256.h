// SHA-256, for the run report's record of what each image was.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velmar {

class Sha256 {
 public:
  Sha256();
  void Update(const void* data, size_t size);
  std::array<uint8_t, 32> Final();
  // Lower-case hexadecimal digest.
  std::string HexFinal();

 private:
  void Block(const uint8_t* p);
  std::array<uint32_t, 8> h_;
  std::array<uint8_t, 64> buf_{};
  size_t used_ = 0;
  uint64_t bytes_ = 0;
};

// Digest and size of a file; false when it cannot be read whole.
bool Sha256File(const std::string& path, std::string* hex, uint64_t* size);

}  // namespace velmar
