// Renesas standard serial I/O flash programming of the M16C and R8C.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/context.h"

namespace velmar {

// A flash ID code: the seven bytes the chip compares before it takes commands.
using IdCode = std::array<uint8_t, 7>;
// One page of the chip's flash.
constexpr int kPageSize = 256;

// Command bytes of the boot-mode protocol.
constexpr uint8_t kCmdClearStatus = 0x50;
constexpr uint8_t kCmdReadStatus = 0x70;
constexpr uint8_t kCmdLockBitDisable = 0x75;
constexpr uint8_t kCmdLockBitEnable = 0x7A;
constexpr uint8_t kCmdEraseAll = 0xA7;
constexpr uint8_t kCmdEraseConfirm = 0xD0;
constexpr uint8_t kCmdPageProgram = 0x41;
constexpr uint8_t kCmdIdCheck = 0xF5;
constexpr uint8_t kCmdVersion = 0xFB;
constexpr uint8_t kCmdPageRead = 0xFF;

struct ChipImage {
  uint32_t base;
  uint32_t size;
};
constexpr ChipImage kM16CImage{0x80000, 0x80000};
constexpr ChipImage kR8CImage{0xC000, 0x4000};
// The instrument's two microcontrollers.
enum class ChipKind { M16C, R8C };
inline const char* ChipName(ChipKind chip) { return chip == ChipKind::R8C ? "R8C" : "M16C"; }
inline ChipImage ImageOf(ChipKind chip) { return chip == ChipKind::R8C ? kR8CImage : kM16CImage; }

// How a boot-mode command went on the line.
enum class ChipResult {
  Done,
  NotSent,  // its bytes did not all leave (the line is gone)
  NoReply,  // the chip's answer came short
  Failed,   // the chip's status register says an erase or program error
};

// How the chips are paced: by the fixed waits the instrument's protocol always had (after
// each command and page), or by their own status register, asked after each page and after
// the erase (faster, and each page is judged as it is programmed; not yet tried on real
// instruments, so never the default).
enum class Pacing { Fixed, Status };
const char* PacingName(Pacing p);

// Status register bits of the boot-mode firmware (SRD, the high byte of a status read).
constexpr int kSrdReady = 0x80;
constexpr int kSrdEraseError = 0x20;
constexpr int kSrdProgramError = 0x10;
const char* ChipError(ChipResult r);

// The commands go over the instrument's port once its bridge to the chip runs.
void FlashClearStatusRegister(LinkContext& L);
void FlashLockBitEnable(LinkContext& L, int enable);
ChipResult FlashEraseAllBlocks(LinkContext& L);
// Programs the kPageSize bytes of `page` at `address`; with fixed pacing it then waits the
// page's fixed time, with status pacing it returns at once (see FlashWaitReady).
ChipResult FlashPageProgram(LinkContext& L, int address, const uint8_t* page, ChipKind chip, Pacing pacing = Pacing::Fixed);
// Status pacing: asks the status register until the chip says it is ready, within `bound`
// program seconds. A chip drops a request that comes while it is busy, or answers late: the
// line is emptied before each new request, and after the answer, so that no late answer is
// taken for a later one. Done with `status` (SRD high byte, SRD1 low) once ready, whatever
// its error bits; NoReply when the bound passed.
ChipResult FlashWaitReady(LinkContext& L, double bound, int* status);

// When to ask a chip for its status after a page: learned from its own pages in this run.
// Times are program seconds from the moment the page left. The first page is asked at once
// and then at the answer window's pace; what it took bounds the next ones (busy at `lo`,
// ready by `hi`), and each page then asks between the two, halving the gap until it is
// within kResolution (or what the waits can tell apart), after which every page is asked at
// `hi`. A page found busy where `hi` said ready is one late page; a second among the last
// eight means the chip has slowed: its bounds are learned again from what that page took.
// A page is ready by the moment its chip answered ready, less the line: a chip may keep a
// request that came while it was busy and answer it once ready.
class ReadyPace {
 public:
  static constexpr double kResolution = 0.002;
  // After this many pages asked at `hi` its gap is opened once more, so that a chip that
  // became faster is followed (a request it drops costs an answer window).
  static constexpr int kSettledPages = 256;
  // A status request and its two-byte answer on the line at 115200 baud.
  static constexpr double kRoundTrip = 3 * 10 / 115200.0;
  // When to send the page's first request.
  double FirstAsk() const;
  // What the page's requests found: the latest moment it was busy (negative when its first
  // request found it ready), and when the request it answered ready was sent and answered.
  void Page(double busyAt, double askedAt, double answeredAt);
  // The loader's waits are only so fine (a millisecond of real time, many program ones when
  // time is scaled): the gap is not halved below them.
  void WaitsTo(double seconds) { resolution_ = std::max(kResolution, seconds); }
  bool Learned() const { return hi_ >= 0; }

 private:
  double lo_ = 0, hi_ = -1;
  double resolution_ = kResolution;
  std::bitset<8> late_;  // which of the last eight pages were late, the latest lowest
  int settled_ = 0;
  double openedAt_ = 0;  // `hi` when the gap was last opened again
};
// The same for a page: its first request waits for `pace`'s moment, and what the page took
// is learned into it.
ChipResult FlashWaitReady(LinkContext& L, double bound, int* status, ReadyPace& pace);
// The status register (SRD high byte, SRD1 low byte); nothing when the chip did not answer.
std::optional<int> FlashReadStatusRegister(LinkContext& L);
// The boot firmware's 8-byte version text, into `version` when given.
ChipResult FlashVersionData(LinkContext& L, std::string* version = nullptr);
ChipResult FlashIdCodeCheck(LinkContext& L, const uint8_t* code);
// Reads the kPageSize bytes of the page at `address` into `page`: exactly that many, so a
// status answer that comes late is never taken for page data. NoReply when they did not all
// come within the reply timeout (a boot firmware may refuse page reads).
ChipResult FlashPageRead(LinkContext& L, int address, uint8_t* page);
// Empties the input: what the line holds, and what still comes until it stays quiet for a
// moment, so that a late answer is not taken for the next command's.
void FlashDrainInput(LinkContext& L);

// Where the data records (S1 to S3) of an S-record file fall against the chip's flash.
struct HexContent {
  static constexpr size_t kNamed = 8;  // outside records kept to be named
  struct Record {
    uint32_t address, bytes;
  };
  size_t inside = 0;          // data bytes inside the chip's flash
  size_t outsideRecords = 0;  // data records not wholly inside it
  std::vector<Record> outside;  // the first kNamed of them
};

// How a reading of an S-record file ended. The numbers are those the log and the run
// report give ("error -4").
enum class HexResult : int {
  Read = 0,            // a good end record
  Unopened = -1,       // the file cannot be read
  NoRecordStart = -2,  // no 'S' where a record starts
  BadType = -3,        // a record type that is not S0 to S3 or S7 to S9
  BadChecksum = -4,
  Truncated = -5,      // the end of the file before an end record
  BadField = -6,       // a non-hex character, or a count too small for its record
};
inline int HexErrorNumber(HexResult r) { return static_cast<int>(r); }

// Reads a Motorola S-record file into `image` (the chip's flash from its base, blank 0xFF
// first) and adds its record sums to `checksum` (modulo 2^32, as the ini's sums are made).
HexResult ReadHexFile(std::vector<uint8_t>& image, int& checksum, const std::string& path, ChipKind chip,
                      HexContent* content = nullptr);
// The same from the file's bytes already read: what is programmed is what was checked.
HexResult ReadHexBytes(std::vector<uint8_t>& image, int& checksum, const std::string& bytes, ChipKind chip,
                       HexContent* content = nullptr);

// Where a page failed: its address, and with status pacing the status register that said so.
struct PageFailure {
  int address = 0;
  std::optional<int> status;
};
// Programs every non-blank page of `image`, with the ID code written into it first; stops
// at the first page that did not go out, or (status pacing) that the chip did not take.
ChipResult FlashProgram(LinkContext& L, std::vector<uint8_t>& image, const IdCode& code, ChipKind chip,
                        Pacing pacing = Pacing::Fixed, PageFailure* failure = nullptr);

// What reading the programmed pages back found.
struct ReadBack {
  static constexpr size_t kBytesNamed = 8;  // differing bytes kept to be named
  struct Byte {
    int offset;  // in the page
    uint8_t expected, actual;
  };
  int pagesRead = 0;          // pages read whole
  int address = 0;            // the page that differs, or that was not answered
  int differing = 0;          // bytes of that page that differ from the image
  std::vector<Byte> bytes;    // the first kBytesNamed of them
};
// Reads back every non-blank page of `image` (as FlashProgram left it, ID code included) and
// compares it with the image; stops at the first page that differs. Done when every page
// reads as the image; Failed when one differs (`out` says where and how); NoReply when the
// chip did not answer a page read (nothing was verified from there on; the line is emptied
// again); NotSent when the line is gone.
ChipResult FlashReadBack(LinkContext& L, const std::vector<uint8_t>& image, ChipKind chip, ReadBack* out);

}  // namespace velmar
