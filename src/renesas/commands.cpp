// Single commands of the boot-mode protocol; the chip is paced by fixed waits.
#include "renesas/flash.h"

namespace velmar {
namespace {

constexpr double kCommandWait = 0.1;
constexpr double kM16CPageWait = 0.11;
constexpr double kR8CPageWait = 0.33;

int Send(Loader& L, int count) {
  L.st.ReturnCount = L.com.ComWrt(L.st.portCom, L.st.SerialOutputBuffer.data(), count);
  return L.st.ReturnCount;
}

int Receive(Loader& L, int count) {
  L.st.ReturnCount = L.com.ComRd(L.st.portCom, L.st.SerialInputBuffer.data(), count);
  return L.st.ReturnCount;
}

}  // namespace

void FlashClearStatusRegister(Loader& L) {
  L.st.SerialOutputBuffer[0] = kCmdClearStatus;
  Send(L, 1);
  L.clock.Wait(kCommandWait);
}

void FlashLockBitEnable(Loader& L, int enable) {
  L.st.SerialOutputBuffer[0] = enable ? kCmdLockBitEnable : kCmdLockBitDisable;
  Send(L, 1);
  L.clock.Wait(kCommandWait);
}

ChipResult FlashEraseAllBlocks(Loader& L) {
  L.st.SerialOutputBuffer[0] = kCmdEraseAll;
  L.st.SerialOutputBuffer[1] = kCmdEraseConfirm;
  return Send(L, 2) < 2 ? ChipResult::NotSent : ChipResult::Done;
}

ChipResult FlashPageProgram(Loader& L, int address, int isR8C) {
  auto& out = L.st.SerialOutputBuffer;
  out[0] = kCmdPageProgram;
  out[1] = static_cast<uint8_t>((address >> 8) & 0xFF);
  out[2] = static_cast<uint8_t>((address >> 16) & 0xFF);
  std::copy(L.st.BufferProgram.begin(), L.st.BufferProgram.end(), out.begin() + 3);
  int n = Send(L, 259);
  L.clock.Wait(isR8C == 1 ? kR8CPageWait : kM16CPageWait);
  return n < 259 ? ChipResult::NotSent : ChipResult::Done;
}

std::optional<int> FlashReadStatusRegister(Loader& L) {
  L.st.SerialOutputBuffer[0] = kCmdReadStatus;
  Send(L, 1);
  L.clock.Wait(kCommandWait);
  if (Receive(L, 2) != 2) return std::nullopt;
  return L.st.SerialInputBuffer[0] * 256 + L.st.SerialInputBuffer[1];
}

ChipResult FlashVersionData(Loader& L) {
  L.st.SerialOutputBuffer[0] = kCmdVersion;
  Send(L, 1);
  L.clock.Wait(kCommandWait);
  return Receive(L, 8) == 8 ? ChipResult::Done : ChipResult::NoReply;
}

ChipResult FlashIdCodeCheck(Loader& L, const uint8_t* code) {
  auto& out = L.st.SerialOutputBuffer;
  out[0] = kCmdIdCheck;
  out[1] = 0xDF;  // ID address 0xFFFDF, low byte first
  out[2] = 0xFF;
  out[3] = 0x0F;
  out[4] = 0x07;
  for (int i = 0; i < 7; ++i) out[5 + i] = code[i];
  return Send(L, 12) < 12 ? ChipResult::NotSent : ChipResult::Done;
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
