#include "xmodem/xmodem.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <vector>

#include "link/instrument.h"
#include "link/link.h"
#include "link/text.h"
#include "platform/system.h"

namespace velmar {
namespace {

constexpr int kMaxNaks = 10;
constexpr double kBlockAnswerTimeout = 5.0;
constexpr double kReportTimeout = 10.0;
// The receiver's text before its first 'C' is a line or two; a device that keeps talking
// without ever asking for the first block is not a receiver.
constexpr int kStartTextLimitBytes = 4096;
constexpr double kStartLimitSeconds = 60.0;

std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i << 8);
    for (int b = 0; b < 8; ++b) c = (c & 0x8000) ? static_cast<uint16_t>((c << 1) ^ 0x1021) : static_cast<uint16_t>(c << 1);
    t[i] = c;
  }
  return t;
}

const std::array<uint16_t, 256> kCrcTable = MakeTable();

// The report's line that says "check crc ... not ok", without its line ends and NULs; "" when
// no line says so.
std::string NotOkLine(const std::string& text) {
  const size_t crc = FindNoCase(text, "check crc");
  if (crc == std::string::npos) return "";
  const size_t begin = text.find_last_of("\r\n", crc) == std::string::npos ? 0 : text.find_last_of("\r\n", crc) + 1;
  const size_t end = std::min(text.find_first_of("\r\n", crc), text.size());
  std::string line;
  for (size_t i = begin; i < end; ++i)
    if (text[i] != '\0') line += text[i];
  return FindNoCase(line, "not ok") == std::string::npos ? "" : line;
}

}  // namespace

int crc16_ccitt(const uint8_t* data, int count) {
  uint16_t crc = 0;
  for (int i = 0; i < count; ++i)
    crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ data[i]) & 0xFF]);
  return crc;
}

XModemResult SendXModem1k(LinkContext& L, const std::string& path) {
  std::string bytes;
  if (!ReadFileBytes(path, &bytes)) return XModemResult::Unreadable;
  return SendXModem1kBytes(L, bytes);
}

XModemResult SendXModem1kBytes(LinkContext& L, const std::string& bytes, std::string* said) {
  const int port = L.port;
  ComPorts& com = L.com;
  // The blocks are cut from the caller's bytes: a storage image is megabytes, and a copy
  // of it would be held by every lane of a station for the whole transfer.
  const uint8_t* image = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t size = bytes.size();

  // Whatever the receiver prints before its first 'C' is shown and logged byte by byte,
  // NULs left out. The log stays open: the failure exit still writes its lines.
  const auto until = std::chrono::steady_clock::now() + L.clock.Timeout(kStartLimitSeconds);
  for (int seen = 0;; ++seen) {
    int b = com.ComRdByte(port, kReplyTimeout);
    if (b < 0) {
      CancelReceiver(L, true);
      return XModemResult::NoStartOrReport;
    }
    if (seen > kStartTextLimitBytes || std::chrono::steady_clock::now() > until) {
      L.log.Write("\nno start request among " + std::to_string(seen) + " bytes from the receiver\n");
      CancelReceiver(L, true);
      return XModemResult::NoStartOrReport;
    }
    if (b == 0) continue;
    std::string one(1, static_cast<char>(b));
    L.observer.Status(one);
    L.log.Write(one);
    if (b == kStartRequest) break;
  }
  L.observer.Status("\r");

  uint8_t frame[kFrameSize];
  int block = 1;
  int naks = 0;
  for (size_t offset = 0; offset < size;) {
    std::memset(frame, 0, sizeof frame);  // the last block is padded with zeros
    frame[0] = kSTX;
    frame[1] = static_cast<uint8_t>(block & 0xFF);
    frame[2] = static_cast<uint8_t>(255 - (block & 0xFF));
    std::memcpy(frame + 3, image + offset, std::min<size_t>(kBlockSize, size - offset));
    int crc = crc16_ccitt(frame + 3, kBlockSize);
    frame[3 + kBlockSize] = static_cast<uint8_t>(crc >> 8);
    frame[4 + kBlockSize] = static_cast<uint8_t>(crc & 0xFF);
    com.ComWrt(port, frame, kFrameSize);
    int answer = com.ComRdByte(port, kBlockAnswerTimeout);
    // The receiver repeats its start request until a block reaches it: requests that
    // crossed the first block on the line (a slow or loaded PC) are not its answer.
    for (int skipped = 0; block == 1 && answer == kStartRequest && skipped < kMaxNaks; ++skipped)
      answer = com.ComRdByte(port, kBlockAnswerTimeout);
    if (answer == kNAK) {
      if (++naks > kMaxNaks) {
        CancelReceiver(L, true);
        return XModemResult::TooManyNaks;
      }
    } else if (answer == kCAN) {
      CancelReceiver(L, false);  // the receiver gave up by itself
      return XModemResult::Cancelled;
    } else if (answer == kACK) {
      // A dot every 64 KiB: the transfer of a storage image takes minutes.
      if (block % 64 == 0) L.observer.Status(".");
      ++block;
      offset += kBlockSize;
      naks = 0;
    } else {
      CancelReceiver(L, true);
      return XModemResult::UnexpectedAnswer;
    }
  }

  com.ComWrtByte(port, kEOT);
  L.clock.Wait(1.0);
  if (com.ComRdByte(port, kBlockAnswerTimeout) != kACK) {
    CancelReceiver(L, true);  // the EOT may never have reached it
    return XModemResult::NoStartOrReport;
  }

  // The instrument's writer reports on the image it received.
  L.clock.Wait(5.0);
  // The report ends in the receiver's prompt once "check crc" and its "ok" have come; a
  // read that stopped at "ok" would leave that prompt to be taken for the next answer.
  auto reported = [](const std::string& t) {
    const size_t crc = FindNoCase(t, "check crc");
    return crc != std::string::npos && SaysOk(t.substr(crc));
  };
  std::string text = ReadUntilPrompt(L, 500, kReportTimeout, reported);
  L.observer.Status(text);
  L.log.Write("\r" + text);
  if (!Contains(text, "check crc")) {
    CancelReceiver(L, false);
    return XModemResult::NoStartOrReport;
  }
  if (!SaysOk(text)) {
    // A report that says "not ok" is the receiver's verdict on the image, not a silence.
    const std::string notOk = NotOkLine(text);
    L.log.Write(text);
    bool ok = false;
    for (int i = 0; i < 10 && !ok; ++i) {
      text = ReadUntilPrompt(L, 50, kReportTimeout, [](const std::string& t) { return SaysOk(t); });
      if (SaysOk(text)) {
        L.observer.Status(text);
        L.log.Write(text);
        ok = true;
      }
    }
    if (!ok) {
      L.log.Write(text);
      CancelReceiver(L, false);
      if (notOk.empty()) return XModemResult::NoStartOrReport;
      if (said) *said = notOk;
      return XModemResult::ReportNotOk;
    }
  }

  com.ComWrtByte(port, '\r');
  text = ReadText(L, 100, '$', kReportTimeout);
  if (!Contains(text, instrument::kPrompt)) {
    CancelReceiver(L, false);
    return XModemResult::NoStartOrReport;
  }
  text += '$';
  L.observer.Status(text);
  L.log.Write(text);
  return XModemResult::Sent;
}

const char* XModemError(XModemResult result) {
  switch (result) {
    case XModemResult::Sent: return "sent";
    case XModemResult::TooManyNaks: return "a block was refused ten times (NAK)";
    case XModemResult::Cancelled: return "the receiver cancelled (CAN)";
    case XModemResult::UnexpectedAnswer: return "an answer that is neither ACK, NAK nor CAN";
    case XModemResult::NoStartOrReport: return "no start request, or no end report from the receiver";
    case XModemResult::ReportNotOk: return "the instrument received the image corrupt: its receiver's check said not ok";
    case XModemResult::Unreadable: return "the image file could not be read";
  }
  return "unknown error";
}

}  // namespace velmar
