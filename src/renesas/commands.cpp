// Single commands of the boot-mode protocol; the chip is paced by fixed waits.
#include <algorithm>

#include "link/link.h"
#include "renesas/flash.h"

namespace velmar {
namespace {

constexpr double kCommandWait = 0.1;
constexpr double kM16CPageWait = 0.11;
constexpr double kR8CPageWait = 0.33;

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

ChipResult FlashPageProgram(LinkContext& L, int address, const uint8_t* page, int isR8C) {
  uint8_t frame[3 + kPageSize];
  frame[0] = kCmdPageProgram;
  frame[1] = static_cast<uint8_t>((address >> 8) & 0xFF);
  frame[2] = static_cast<uint8_t>((address >> 16) & 0xFF);
  std::copy(page, page + kPageSize, frame + 3);
  int n = Send(L, frame, static_cast<int>(sizeof frame));
  L.clock.Wait(isR8C == 1 ? kR8CPageWait : kM16CPageWait);
  return n < static_cast<int>(sizeof frame) ? ChipResult::NotSent : ChipResult::Done;
}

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

const char* ChipError(ChipResult r) {
  switch (r) {
    case ChipResult::Done: return "done";
    case ChipResult::NotSent: return "the command did not go out whole";
    case ChipResult::NoReply: return "the chip's answer came short";
  }
  return "unknown error";
}

}  // namespace velmar
