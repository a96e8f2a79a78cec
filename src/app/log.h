// "Velmar.log": every command and answer, as Windows-1252 bytes.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace velmar {

class Log {
 public:
  ~Log() { Close(); }
  // Opens (truncating) and writes the header. A log that cannot be opened logs nothing.
  void Open(const std::string& path);
  // Writes text as a text-mode file would: every line feed becomes CR LF.
  void Write(const std::string& text);
  void Close();
  bool IsOpen() const;
  // The original's handle convention: 0 before opening, -1 once closed.
  int ptLog() const;

 private:
  mutable std::mutex mu_;
  std::FILE* f_ = nullptr;
  bool closed_ = false;
};

}  // namespace velmar
