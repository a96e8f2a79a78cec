// Writing a whole memory image into the chip, page by page.
#include <algorithm>

#include "renesas/flash.h"

namespace velmar {
namespace {

// Distances below the end of the image of the seven ID code bytes (fixed vectors' MSBs).
constexpr uint32_t kIdOffsets[7] = {0x21, 0x1D, 0x15, 0x11, 0x0D, 0x09, 0x05};

// A page takes milliseconds; a chip that says nothing for this long is not coming back.
constexpr double kPageBound = 10.0;

}  // namespace

ChipResult FlashProgram(LinkContext& L, std::vector<uint8_t>& image, const IdCode& code, ChipKind chip, Pacing pacing,
                        PageFailure* failure) {
  ChipImage img = ImageOf(chip);
  auto& buf = image;
  int pages = 0;
  for (int i = 0; i < 7; ++i) buf[img.size - kIdOffsets[i]] = code[i];
  for (uint32_t offset = 0; offset < img.size; offset += kPageSize) {
    const uint8_t* page = buf.data() + offset;
    if (std::all_of(page, page + kPageSize, [](uint8_t b) { return b == 0xFF; })) continue;  // the erased chip holds it
    const int address = static_cast<int>(img.base + offset);
    if (failure) *failure = {address, std::nullopt};
    ChipResult r = FlashPageProgram(L, address, page, chip, pacing);
    if (r != ChipResult::Done) return r;
    if (pacing == Pacing::Status) {
      int status = 0;
      r = FlashWaitReady(L, kPageBound, &status);
      if (r != ChipResult::Done) return r;
      if (failure) failure->status = status;
      if ((status >> 8) & (kSrdProgramError | kSrdEraseError)) return ChipResult::Failed;  // stops at this page
    }
    if (++pages % 64 == 0) L.observer.Status(".");  // minutes of pages: show that they go
  }
  return ChipResult::Done;
}

}  // namespace velmar
