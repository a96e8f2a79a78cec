// The read loop every system shares: pending bytes, the stop byte and the deadline.
#include <chrono>

#include "platform/serial.h"

namespace velmar {

int BufferedLine::Write(const uint8_t* data, int count) {
  int n = source_->Write(data, count);
  // Without flow control nothing holds a write back but a line that is gone.
  if (n < 0) dead_ = true;
  return n;
}

LineRead BufferedLine::Read(uint8_t* buf, int count, int stop, std::chrono::milliseconds timeout) {
  Deadline deadline(std::chrono::steady_clock::now(), timeout);
  int got = 0;
  while (got < count) {
    while (!pending_.empty() && got < count) {
      uint8_t b = pending_[head_++];
      if (head_ == pending_.size()) {
        pending_.clear();
        head_ = 0;
      }
      if (stop >= 0 && b == stop) return {got, LineStatus::Done};
      buf[got++] = b;
    }
    if (got >= count) break;
    if (dead_) return {got, LineStatus::Gone};
    int wait = deadline.RemainingMs(std::chrono::steady_clock::now());
    uint8_t chunk[4096];
    int n = source_->ReadSome(chunk, sizeof chunk, wait);
    // Once the time is up the line is still looked at once: a reader scheduled late
    // must not call a timeout on bytes that came in time.
    if (n == 0 && wait > 0) n = source_->ReadSome(chunk, sizeof chunk, 0);
    if (n > 0) {
      pending_.insert(pending_.end(), chunk, chunk + n);
      continue;
    }
    if (n < 0) {
      dead_ = true;
      continue;
    }
    return {got, LineStatus::TimedOut};
  }
  return {got, LineStatus::Done};
}

void BufferedLine::FlushIn() {
  source_->DropInput();
  pending_.clear();
  head_ = 0;
}

}  // namespace velmar
