// Writing a whole memory image into the chip, page by page.
#include <algorithm>

#include "renesas/flash.h"

namespace velmar {
namespace {

// Distances below the end of the image of the seven ID code bytes (fixed vectors' MSBs).
constexpr uint32_t kIdOffsets[7] = {0x21, 0x1D, 0x15, 0x11, 0x0D, 0x09, 0x05};

// A page takes milliseconds; a chip that says nothing for this long is not coming back.
constexpr double kPageBound = 10.0;

// The erased chip already holds a page of 0xFF: it is neither programmed nor read back.
bool Blank(const uint8_t* page) {
  return std::all_of(page, page + kPageSize, [](uint8_t b) { return b == 0xFF; });
}

}  // namespace

ChipResult FlashProgram(LinkContext& L, std::vector<uint8_t>& image, const IdCode& code, ChipKind chip, Pacing pacing,
                        PageFailure* failure) {
  ChipImage img = ImageOf(chip);
  auto& buf = image;
  int pages = 0;
  ReadyPace pace;
  for (int i = 0; i < 7; ++i) buf[img.size - kIdOffsets[i]] = code[i];
  for (uint32_t offset = 0; offset < img.size; offset += kPageSize) {
    const uint8_t* page = buf.data() + offset;
    if (Blank(page)) continue;
    const int address = static_cast<int>(img.base + offset);
    if (failure) *failure = {address, std::nullopt};
    ChipResult r = FlashPageProgram(L, address, page, chip, pacing);
    if (r != ChipResult::Done) return r;
    if (pacing == Pacing::Status) {
      int status = 0;
      r = FlashWaitReady(L, kPageBound, &status, pace);
      if (r != ChipResult::Done) return r;
      if (failure) failure->status = status;
      if ((status >> 8) & (kSrdProgramError | kSrdEraseError)) return ChipResult::Failed;  // stops at this page
    }
    if (++pages % 64 == 0) L.observer.Status(".");  // minutes of pages: show that they go
  }
  return ChipResult::Done;
}

ChipResult FlashReadBack(LinkContext& L, const std::vector<uint8_t>& image, ChipKind chip, ReadBack* out) {
  const ChipImage img = ImageOf(chip);
  *out = {};
  // Whatever the chip still owes (a late status answer) must not be read as page data.
  FlashDrainInput(L);
  uint8_t read[kPageSize];
  for (uint32_t offset = 0; offset < img.size; offset += kPageSize) {
    const uint8_t* page = image.data() + offset;
    if (Blank(page)) continue;
    out->address = static_cast<int>(img.base + offset);
    const ChipResult r = FlashPageRead(L, out->address, read);
    if (r == ChipResult::NoReply) {
      // A part of an answer may still come: the next command's answer must be its own.
      FlashDrainInput(L);
      return L.com.Gone(L.port) ? ChipResult::NotSent : ChipResult::NoReply;
    }
    if (r != ChipResult::Done) return r;
    ++out->pagesRead;
    for (int i = 0; i < kPageSize; ++i) {
      if (read[i] == page[i]) continue;
      if (++out->differing <= static_cast<int>(ReadBack::kBytesNamed)) out->bytes.push_back({i, page[i], read[i]});
    }
    if (out->differing) return ChipResult::Failed;
  }
  return ChipResult::Done;
}

}  // namespace velmar
