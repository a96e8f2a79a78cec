// XMODEM-1K sender (CRC-16, 1024-byte STX blocks) towards the instrument's receiver.
#pragma once

#include <cstdint>
#include <string>

#include "link/context.h"

namespace velmar {

constexpr uint8_t kSTX = 0x02;
constexpr uint8_t kEOT = 0x04;
constexpr uint8_t kACK = 0x06;
constexpr uint8_t kNAK = 0x15;
constexpr uint8_t kCAN = 0x18;
constexpr uint8_t kStartRequest = 'C';
constexpr int kBlockSize = 1024;
constexpr int kFrameSize = 3 + kBlockSize + 2;

// CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final XOR.
int crc16_ccitt(const uint8_t* data, int count);

enum class XModemResult {
  Sent,              // the instrument reported "check crc", "ok" and its prompt
  TooManyNaks,       // a block refused more than ten times in a row
  Cancelled,         // the receiver sent CAN
  UnexpectedAnswer,  // neither ACK, NAK nor CAN
  NoStartOrReport,   // no start request, no ACK to EOT, or no end report and prompt
  ReportNotOk,       // the receiver's report said "check crc ... not ok": the image arrived damaged
  Unreadable,        // the file could not be read: nothing was sent
};

XModemResult SendXModem1k(LinkContext& L, const std::string& path);
// The same for an image already read (and checked) by the caller. For ReportNotOk, `said`
// gets the receiver's report line as it sent it ("boot: check crc 0x6AFA not ok").
XModemResult SendXModem1kBytes(LinkContext& L, const std::string& bytes, std::string* said = nullptr);
// What a result means, in words for the run report.
const char* XModemError(XModemResult result);

}  // namespace velmar
