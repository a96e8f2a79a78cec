/*
 * Keeps one log file behind a mutex that each method here takes, so several threads can share it.
 * Open sets f_, Write converts and flushes each text, and Close clears f_. While f_ is null,
 * writes are dropped without an error.
 */
#include "app/log.h"

#include "platform/system.h"

namespace velmar {

void Log::Open(const std::string& path) {
  std::lock_guard<std::mutex> g(mu_);
  if (f_) std::fclose(f_);
  f_ = OpenFile(path, "w+b");
  // Cleared before the open is checked, so after a failed open ptLog answers 0, not -1.
  closed_ = false;
  if (!f_) return;
  static const char kHeader[] = "LOG SEQUENCE FLASH Velmar\r==========================\r";
  // The minus one leaves out the literal's terminating NUL.
  std::fwrite(kHeader, 1, sizeof kHeader - 1, f_);
  std::fflush(f_);
}

void Log::Write(const std::string& text) {
  std::lock_guard<std::mutex> g(mu_);
  if (!f_) return;
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    // An existing CR is not looked for: "a\r\n" comes out as "a\r\r\n", so texts should carry bare
    // line feeds.
    if (c == '\n') out += '\r';
    out += c;
  }
  std::fwrite(out.data(), 1, out.size(), f_);
  // Flushed at once: the log is what a technician sends in after a failed update.
  std::fflush(f_);
}

void Log::Close() {
  std::lock_guard<std::mutex> g(mu_);
  if (f_) {
    std::fclose(f_);
    f_ = nullptr;
    // Set only when a file was open: closing a log that never opened leaves ptLog at 0.
    closed_ = true;
  }
}

bool Log::IsOpen() const {
  std::lock_guard<std::mutex> g(mu_);
  return f_ != nullptr;
}

int Log::ptLog() const {
  std::lock_guard<std::mutex> g(mu_);
  if (f_) return 1;
  return closed_ ? -1 : 0;
}

}  // namespace velmar
