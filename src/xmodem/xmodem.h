// XMODEM-1K sender (CRC-16, 1024-byte STX blocks) towards the instrument's receiver.
#pragma once

#include <cstdint>
#include <string>

#include "app/loader.h"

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

// 0 when the image went through and the instrument reported "check crc", "ok" and its
// prompt; -1 too many NAKs, -2 CAN, -3 unexpected answer, -4 start/EOT/report failure,
// -5 the file could not be read (nothing sent).
int SendXModem1k(Loader& L, const std::string& path);
// The same for an image already read (and checked) by the caller.
int SendXModem1kBytes(Loader& L, const std::string& bytes);
// What a result of SendXModem1k means, in words for the run report.
const char* XModemError(int result);

}  // namespace velmar
