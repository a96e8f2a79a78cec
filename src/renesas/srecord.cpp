// Motorola S-record reader: driven by the record counts, one character at a time, so
// line ends may fall anywhere and records have no length limit.
#include <algorithm>
#include <cstdio>

#include "platform/system.h"
#include "renesas/flash.h"

namespace velmar {
namespace {

constexpr int kEof = static_cast<int>(HexResult::Truncated);
constexpr int kBadField = static_cast<int>(HexResult::BadField);

class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  // Next character that is not a line end; EOF at the end of the file or on a read error.
  int Next() {
    int c;
    do c = Get();
    while (c == '\r' || c == '\n');
    return c;
  }
  // Two hex digits; 0 or kEof / kBadField.
  int Byte(uint32_t* out) {
    int hi = Next();
    if (hi == EOF) return kEof;
    int lo = Next();
    if (lo == EOF) return kEof;
    int h = Hex(hi), l = Hex(lo);
    if (h < 0 || l < 0) return kBadField;
    *out = static_cast<uint32_t>(h * 16 + l);
    return 0;
  }

 private:
  static int Hex(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }
  int Get() { return at_ < bytes_.size() ? static_cast<unsigned char>(bytes_[at_++]) : EOF; }
  const std::string& bytes_;
  size_t at_ = 0;
};

int Parse(std::vector<uint8_t>& buffer, int& checksum, Reader& in, ChipImage img, HexContent* content) {
  for (;;) {
    int c = in.Next();
    if (c == EOF) return kEof;
    if (c != 'S') return static_cast<int>(HexResult::NoRecordStart);
    int t = in.Next();
    if (t == EOF) return kEof;
    int width;
    bool end = false;
    switch (t) {
      case '0': case '1': width = 2; break;
      case '2': width = 3; break;
      case '3': width = 4; break;
      case '7': width = 4; end = true; break;
      case '8': width = 3; end = true; break;
      case '9': width = 2; end = true; break;
      default: return static_cast<int>(HexResult::BadType);
    }
    uint32_t sum = 0, count = 0, b = 0, address = 0;
    if (int r = in.Byte(&count)) return r;
    sum += count;
    // A count too small to hold the address and the checksum is not a record.
    if (count < static_cast<uint32_t>(width) + 1) return kBadField;
    for (int i = 0; i < width; ++i) {
      if (int r = in.Byte(&b)) return r;
      address = (address << 8) | b;
      sum += b;
      --count;
    }
    const bool data = t >= '1' && t <= '3';
    if (data && count > 1) {
      // Inside the chip's flash or not: a file whose data all falls elsewhere programs nothing.
      const uint32_t first = address, bytes = count - 1;
      int32_t a = static_cast<int32_t>(first);
      bool inside = a >= static_cast<int32_t>(img.base) && first - img.base < img.size &&
                    first - img.base + bytes <= img.size;
      if (inside) {
        content->inside += bytes;
      } else {
        ++content->outsideRecords;
        if (content->outside.size() < HexContent::kNamed) content->outside.push_back({first, bytes});
        // A record astride the end still has its bytes inside counted.
        for (uint32_t i = 0; i < bytes; ++i) {
          int32_t at = static_cast<int32_t>(first + i);
          if (at >= static_cast<int32_t>(img.base) && first + i - img.base < img.size) ++content->inside;
        }
      }
    }
    if (count > 1) {
      while (count > 1) {
        if (int r = in.Byte(&b)) return r;
        sum += b;
        // Signed comparison: a 32-bit address with its top bit set lies below the base.
        int32_t a = static_cast<int32_t>(address);
        if (a >= static_cast<int32_t>(img.base) && address - img.base < buffer.size())
          buffer[address - img.base] = static_cast<uint8_t>(b);
        ++address;
        --count;
      }
      // Modulo 2^32, as the variant checksums in the ini were made; a large image or
      // a sum carried over several files must not overflow a signed int.
      checksum = static_cast<int>(static_cast<uint32_t>(checksum) + sum);
    }
    uint32_t check = 0;
    if (int r = in.Byte(&check)) return r;
    if (((sum + check) & 0xFF) != 0xFF) return static_cast<int>(HexResult::BadChecksum);
    if (end) return 0;
  }
}

}  // namespace

HexResult ReadHexBytes(std::vector<uint8_t>& image, int& checksum, const std::string& bytes, ChipKind chip,
                       HexContent* content) {
  ChipImage img = ImageOf(chip);
  if (image.size() < img.size) image.resize(img.size);
  std::fill(image.begin(), image.begin() + img.size, 0xFF);
  HexContent ignored;
  *(content ? content : &ignored) = HexContent{};
  Reader in(bytes);
  // Parse's numbers are the results' own.
  return static_cast<HexResult>(Parse(image, checksum, in, img, content ? content : &ignored));
}

HexResult ReadHexFile(std::vector<uint8_t>& image, int& checksum, const std::string& path, ChipKind chip,
                      HexContent* content) {
  ChipImage img = ImageOf(chip);
  if (image.size() < img.size) image.resize(img.size);
  std::fill(image.begin(), image.begin() + img.size, 0xFF);
  std::string bytes;
  if (!ReadFileBytes(path, &bytes)) return HexResult::Unopened;
  return ReadHexBytes(image, checksum, bytes, chip, content);
}

}  // namespace velmar
