// Single commands of the boot-mode protocol; the chip is paced by fixed waits, or by its
// status register where the technician chose that.
#include <algorithm>
#include <chrono>

#include "link/link.h"
#include "renesas/flash.h"

namespace velmar {
namespace {

constexpr double kCommandWait = 0.1;
constexpr double kM16CPageWait = 0.11;
constexpr double kR8CPageWait = 0.33;

// Status pacing: how long one status request may take to be answered (two bytes at
// 115200 baud and the adapter's latency are a few milliseconds), and the pause before the
// next request: the chip is asked often enough to go on at once, never flooded.
constexpr double kStatusAnswerWait = 0.02;
constexpr double kStatusPause = 0.005;
// Once the chip is ready, the answers to requests it kept come at once: bytes that follow
// an answer within this time belong to an earlier request.
constexpr double kStaleAnswerWait = 0.02;
// Emptying the input: the line counts as empty once nothing came for this long, and a line
// that never stops talking is left after the bound.
constexpr double kDrainQuiet = 0.05;
constexpr double kDrainBound = 1.0;

int Send(LinkContext& L, const uint8_t* bytes, int count) { return L.com.ComWrt(L.port, bytes, count); }

int Receive(LinkContext& L, uint8_t* bytes, int count) {
  return L.com.ComRd(L.port, bytes, count, kReplyTimeout).count;
}

void SendCommand(LinkContext& L, uint8_t command) {
  Send(L, &command, 1);
  L.clock.Wait(kCommandWait);
}

}  // namespace

void FlashClearStatusRegister(LinkContext& L) { SendCommand(L, kCmdClearStatus); }

void FlashLockBitEnable(LinkContext& L, int enable) {
  SendCommand(L, enable ? kCmdLockBitEnable : kCmdLockBitDisable);
}

ChipResult FlashEraseAllBlocks(LinkContext& L) {
  const uint8_t frame[2] = {kCmdEraseAll, kCmdEraseConfirm};
  return Send(L, frame, 2) < 2 ? ChipResult::NotSent : ChipResult::Done;
}

ChipResult FlashPageProgram(LinkContext& L, int address, const uint8_t* page, ChipKind chip, Pacing pacing) {
  uint8_t frame[3 + kPageSize];
  frame[0] = kCmdPageProgram;
  frame[1] = static_cast<uint8_t>((address >> 8) & 0xFF);
  frame[2] = static_cast<uint8_t>((address >> 16) & 0xFF);
  std::copy(page, page + kPageSize, frame + 3);
  int n = Send(L, frame, static_cast<int>(sizeof frame));
  if (pacing == Pacing::Fixed) L.clock.Wait(chip == ChipKind::R8C ? kR8CPageWait : kM16CPageWait);
  return n < static_cast<int>(sizeof frame) ? ChipResult::NotSent : ChipResult::Done;
}

namespace {

// Program seconds per real second: what a page took is learned in the chip's own time, so
// that the same pace holds at every time scale.
double ProgramPerReal(const Clock& clock) {
  const auto ms = clock.Scaled(1000.0).count();  // 1000 program seconds, to the millisecond
  return ms > 0 ? 1e6 / static_cast<double>(ms) : 1.0;
}

ChipResult WaitReady(LinkContext& L, double bound, int* status, ReadyPace* pace) {
  const auto from = std::chrono::steady_clock::now();
  const auto until = from + L.clock.Timeout(bound);
  const double programPerReal = ProgramPerReal(L.clock);
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count() * programPerReal;
  };
  if (pace) {
    pace->WaitsTo(0.001 * programPerReal);
    // Asking before the chip can be ready only costs a dropped request's answer window.
    const double wait = std::min(pace->FirstAsk(), bound) - elapsed();
    if (wait > 0) L.clock.Wait(wait);
  }
  const uint8_t ask = kCmdReadStatus;
  int asked = 0, answered = 0;
  double busyAt = -1;
  for (;;) {
    L.com.FlushInQ(L.port);
    const double at = elapsed();
    if (Send(L, &ask, 1) < 1) return ChipResult::NotSent;
    ++asked;
    uint8_t reply[2];
    const int got = L.com.ComRd(L.port, reply, 2, kStatusAnswerWait).count;
    const double answeredAt = elapsed();
    if (got == 2) ++answered;
    if (got == 2 && (reply[0] & kSrdReady)) {
      // A request the chip dropped is never answered, one it kept is answered now that it
      // is ready: such an answer must not be taken for the next page's. Ready counts once
      // the line stays quiet after an answer; bytes that still come were owed, and the
      // chip is asked once more on an empty line.
      uint8_t stale[16];
      const int owed = asked > answered ? L.com.ComRd(L.port, stale, sizeof stale, kStaleAnswerWait).count : 0;
      if (owed == 0) {
        *status = reply[0] * 256 + reply[1];
        if (pace) pace->Page(busyAt, at, answeredAt);
        return ChipResult::Done;
      }
      answered += (owed + 1) / 2;
    } else {
      busyAt = at;
    }
    if (L.com.Gone(L.port)) return ChipResult::NotSent;
    if (std::chrono::steady_clock::now() > until) return ChipResult::NoReply;
    L.clock.Wait(kStatusPause);  // busy, dropped or late: ask again in a moment
  }
}

}  // namespace

ChipResult FlashWaitReady(LinkContext& L, double bound, int* status) { return WaitReady(L, bound, status, nullptr); }

ChipResult FlashWaitReady(LinkContext& L, double bound, int* status, ReadyPace& pace) {
  return WaitReady(L, bound, status, &pace);
}

double ReadyPace::FirstAsk() const {
  if (hi_ < 0) return 0;
  return hi_ - lo_ > resolution_ ? (lo_ + hi_) / 2 : hi_;
}

void ReadyPace::Page(double busyAt, double askedAt, double answeredAt) {
  // The page was ready by its answer, less the line: a request the chip kept while busy is
  // answered once ready, and the moment it was asked says nothing of when the page was ready.
  // A slow answer is not taken for a busy page: on a loaded machine the answers are slow.
  const double readyAt = std::max(askedAt, answeredAt - kRoundTrip);
  late_ <<= 1;
  if (hi_ < 0) {  // the first page, measured
    lo_ = std::max(0.0, busyAt);
    hi_ = readyAt;
    return;
  }
  if (busyAt < 0) {
    // When the answer says nothing new of `hi` (a request kept a moment before ready looks
    // like one answered at once), the moment asked counts as busy, or the gap never closes.
    if (readyAt >= hi_ - resolution_) lo_ = std::max(lo_, std::min(askedAt, hi_));
    hi_ = std::min(hi_, readyAt);
    if (hi_ - lo_ <= resolution_) {
      // Settled: the gap opens again after a while, and at once while each opening finds
      // the chip faster.
      const bool faster = openedAt_ - hi_ > resolution_;
      if (faster || ++settled_ >= kSettledPages) {
        settled_ = 0;
        openedAt_ = hi_;
        lo_ = std::max(0.0, hi_ - 4 * resolution_);
      }
    }
    return;
  }
  if (busyAt < hi_) {  // a request between the bounds found it busy
    lo_ = std::max(lo_, busyAt);
    return;
  }
  // Busy where the chip's pages had been ready: one page may be late (the line, the
  // machine); a second among the last few, and the chip takes longer now.
  late_.set(0);
  if (late_.count() < 2) return;
  late_.reset();
  settled_ = 0;
  openedAt_ = 0;
  lo_ = busyAt;
  hi_ = std::max(readyAt, busyAt);
}

const char* PacingName(Pacing p) { return p == Pacing::Status ? "status" : "fixed"; }

std::optional<int> FlashReadStatusRegister(LinkContext& L) {
  SendCommand(L, kCmdReadStatus);
  uint8_t reply[2];
  if (Receive(L, reply, 2) != 2) return std::nullopt;
  return reply[0] * 256 + reply[1];
}

ChipResult FlashVersionData(LinkContext& L, std::string* version) {
  SendCommand(L, kCmdVersion);
  uint8_t reply[8];
  if (Receive(L, reply, 8) != 8) return ChipResult::NoReply;
  if (version) version->assign(reinterpret_cast<const char*>(reply), 8);
  return ChipResult::Done;
}

ChipResult FlashIdCodeCheck(LinkContext& L, const uint8_t* code) {
  uint8_t frame[12] = {kCmdIdCheck, 0xDF, 0xFF, 0x0F, 0x07};  // ID address 0xFFFDF, low byte first
  for (int i = 0; i < 7; ++i) frame[5 + i] = code[i];
  return Send(L, frame, 12) < 12 ? ChipResult::NotSent : ChipResult::Done;
}

ChipResult FlashPageRead(LinkContext& L, int address, uint8_t* page) {
  L.com.FlushInQ(L.port);
  const uint8_t frame[3] = {kCmdPageRead, static_cast<uint8_t>((address >> 8) & 0xFF),
                            static_cast<uint8_t>((address >> 16) & 0xFF)};
  if (Send(L, frame, 3) < 3) return ChipResult::NotSent;
  return Receive(L, page, kPageSize) == kPageSize ? ChipResult::Done : ChipResult::NoReply;
}

void FlashDrainInput(LinkContext& L) {
  L.com.FlushInQ(L.port);
  const auto until = std::chrono::steady_clock::now() + L.clock.Timeout(kDrainBound);
  uint8_t junk[kPageSize];
  while (L.com.ComRd(L.port, junk, sizeof junk, kDrainQuiet).count > 0 && std::chrono::steady_clock::now() < until) {
  }
}

const char* ChipError(ChipResult r) {
  switch (r) {
    case ChipResult::Done: return "done";
    case ChipResult::NotSent: return "the command did not go out whole";
    case ChipResult::NoReply: return "the chip's answer came short";
    case ChipResult::Failed: return "the chip's status register reports an error";
  }
  return "unknown error";
}

}  // namespace velmar
