// Command lines to the instrument's shell and their answers.
#include <chrono>
#include <cstdint>
#include <vector>

#include "link/instrument.h"
#include "link/link.h"
#include "link/text.h"

namespace velmar {
namespace {

// The instrument's drain output asks for this pause when its tool needs time.
constexpr double kPleaseWaitPause = 12.0;

constexpr uint8_t kCancel = 0x18;  // XMODEM CAN

// A drain ends on silence; these caps end it on a device that never stops talking. A real
// instrument's drained output is its boot text (under 2 KiB), m16lsh's ten dots and at
// most one "please wait" pause of 12 s: two minutes and 64 KiB are far beyond all of it.
constexpr double kDrainLimitSeconds = 120.0;
constexpr size_t kDrainLimitBytes = 64 * 1024;

}  // namespace

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// ReadText with its deadline given; `atStop` says whether it ended on the stop byte.
std::string ReadTextBy(LinkContext& L, int count, int stop, SteadyTime until, LineStatus* status, size_t* raw,
                       bool* atStop) {
  using clock = std::chrono::steady_clock;
  std::string text;
  std::vector<uint8_t> buf(static_cast<size_t>(count > 0 ? count : 0));
  LineRead r;
  bool stopped = false;
  const size_t cap = static_cast<size_t>(count > 0 ? count : 0) * kRawBytesPerByte + 1024;
  size_t received = 0;
  while (static_cast<int>(text.size()) < count) {
    int want = count - static_cast<int>(text.size());
    if (received + static_cast<size_t>(want) > cap) want = static_cast<int>(cap - received);
    if (want <= 0) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now());
    r = L.com.ComRdTermWithin(L.port, buf.data(), want, stop, left);
    received += static_cast<size_t>(r.count);
    text += DropNuls(buf.data(), r.count);
    if (r.count < want) {  // stop byte, deadline or line error; a full read goes on for the NULs
      stopped = stop >= 0 && r.status == LineStatus::Done;
      break;
    }
    if (clock::now() >= until) break;  // NULs kept coming to the deadline: `raw` says how many
  }
  if (status) *status = r.status;
  if (raw) *raw = received;
  if (atStop) *atStop = stopped;
  return text;
}

}  // namespace

std::string ReadText(LinkContext& L, int count, int stop, double timeout, LineStatus* status, size_t* raw) {
  // One deadline and one byte budget for the whole read: each call of the line used to
  // start its own timeout, so a line of NULs (noise, a break, a failing adapter) never let
  // a read end.
  return ReadTextBy(L, count, stop, std::chrono::steady_clock::now() + L.clock.Timeout(timeout), status, raw, nullptr);
}

std::string ReadUntilPrompt(LinkContext& L, int count, double timeout, const std::function<bool(const std::string&)>& done) {
  const SteadyTime until = std::chrono::steady_clock::now() + L.clock.Timeout(timeout);
  std::string text;
  while (static_cast<int>(text.size()) < count) {
    bool atStop = false;
    LineStatus status = LineStatus::Done;
    text += ReadTextBy(L, count - static_cast<int>(text.size()), '$', until, &status, nullptr, &atStop);
    if (!atStop) break;  // the count, the window or the line: as the whole window's read ends
    text += '$';
    // A '$' inside the answer (a dump may hold one) is no prompt; the prompt ends it once
    // the answer has said what the caller waits for.
    if (Contains(text, instrument::kPrompt) && (!done || done(text))) break;
  }
  return text;
}

bool LineGone(LinkContext& L) { return L.com.Gone(L.port); }

void CancelReceiver(LinkContext& L, bool receiverMayRun) {
  const int port = L.port;
  if (port <= 0) return;
  constexpr double kCancelTimeout = 2.0;
  // A receiver in the middle of a block takes CANs as data; after its block timeout it
  // is back at a block start, where two CANs stop it.
  const std::string cancel(8, static_cast<char>(kCancel));
  for (int attempt = 0; receiverMayRun && attempt < 3 && !LineGone(L); ++attempt) {
    L.com.ComWrt(port, cancel);
    std::string text = ReadText(L, 1000, '$', kCancelTimeout);
    L.log.Write(text);
    if (Contains(text, instrument::kPrompt)) break;
  }
  // A carriage return ends anything typed into the shell's line (CANs that reached a
  // shell at its prompt): at worst one "not found" and a fresh prompt.
  if (!LineGone(L)) {
    L.com.ComWrtByte(port, '\r');
    L.log.Write(ReadText(L, 1000, '$', kCancelTimeout));
  }
  L.com.FlushInQ(port);
}

namespace {

// What EnvoiCommande's answer mode read: the answer, or none without the prompt.
std::optional<std::string> Exchange(LinkContext& L, const std::string& command, double timeout, int maxAnswer,
                                    int extraReturn, int mode, ShellResult* result) {
  ComPorts& com = L.com;
  const int port = L.port;
  *result = ShellResult::NoPrompt;
  if (port <= 0) return std::nullopt;
  std::string line = AsCString(reinterpret_cast<const uint8_t*>(command.data()),
                               static_cast<int>(command.size()));
  com.ComWrt(port, line);
  L.observer.Exchange(line, "");

  L.observer.Status(ReadText(L, 100, '\n', timeout));

  if (mode == kModeAnswer) {
    if (extraReturn) com.ComWrtByte(port, '\r');
    if (maxAnswer > 999) maxAnswer = 999;
    std::string text = ReadText(L, maxAnswer, '$', timeout);
    if (text.empty()) text = ReadText(L, maxAnswer, '$', timeout);
    L.observer.Exchange(line, text);
    text += '$';
    if (!Contains(text, instrument::kPrompt)) return std::nullopt;
    L.observer.Answer(text);
    L.log.Write(text);
    *result = ShellResult::Answered;
    return text;
  }
  if (mode == kModeDrain) {
    const auto until = std::chrono::steady_clock::now() + L.clock.Timeout(kDrainLimitSeconds);
    size_t drained = 0;
    for (;;) {
      LineStatus status;
      size_t raw = 0;
      std::string chunk = ReadText(L, 1000, '.', timeout, &status, &raw);
      if (status != LineStatus::Done) {
        L.observer.Status("\n");
        L.log.Write("\n");
        break;
      }
      chunk += ".";
      L.observer.Status(chunk);
      L.log.Write(chunk);
      drained += raw + 1;  // what came on the line, NULs too: a flood of them is no quiet
      if (drained > kDrainLimitBytes || std::chrono::steady_clock::now() > until) {
        std::string why = "the instrument did not stop talking after \"" + line.substr(0, line.find_last_not_of("\r\n") + 1) + "\" (" +
                          std::to_string(drained) + " bytes drained)";
        L.log.Write("\n" + why + "\n");
        L.observer.Problem(why);
        return std::nullopt;
      }
      if (Contains(chunk, "please wait some seconds")) L.clock.Wait(kPleaseWaitPause);
    }
  }
  *result = ShellResult::Answered;
  return std::string();
}

}  // namespace

ShellResult EnvoiCommande(LinkContext& L, const std::string& command, double timeout, int maxAnswer, int extraReturn,
                          int mode) {
  ShellResult result = ShellResult::NoPrompt;
  Exchange(L, command, timeout, maxAnswer, extraReturn, mode, &result);
  return result;
}

std::optional<std::string> ShellAnswer(LinkContext& L, const std::string& command, double timeout, int maxAnswer,
                                       bool extraReturn) {
  ShellResult result = ShellResult::NoPrompt;
  return Exchange(L, command, timeout, maxAnswer, extraReturn ? 1 : 0, kModeAnswer, &result);
}

ShellResult EnvoiCommande(LinkContext& L, const char* command, double timeout, int mode) {
  return EnvoiCommande(L, std::string(command), timeout, 100, 0, mode);
}

ShellResult LogAndSend(LinkContext& L, const char* command, double timeout, int mode) {
  L.log.Write(std::string(command) + "\n");
  return EnvoiCommande(L, command, timeout, mode);
}

}  // namespace velmar
