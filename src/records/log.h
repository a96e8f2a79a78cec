// "Velmar.log": every command and answer, as Windows-1252 bytes.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "link/context.h"

namespace velmar {

class Log : public LogSink {
 public:
  // The previous runs' logs kept beside the latest: `Velmar.log.1` is the one before.
  static constexpr int kKept = 5;

  ~Log() override { Close(); }
  // Keeps the previous log as `path.1` (and so on, kKept of them), then opens `path`
  // (truncating) and writes the header. A log that cannot be opened logs nothing.
  void Open(const std::string& path);
  // A run that starts with the log closed (an earlier run's ending closed it) opens it again
  // for appending, under a header line that names the run: the log holds every run of the
  // session in order, and a retry is never sent unrecorded. Nothing when already open.
  void Reopen(const std::string& path, const std::string& header);
  // Writes text as a text-mode file would: every line feed becomes CR LF.
  void Write(const std::string& text) override;
  void Close();
  bool IsOpen() const;
  // The original's handle convention: 0 before opening, -1 once closed.
  int ptLog() const;
  // Called once, outside the log's lock, with the system's reason when a write fails (a
  // full disk): the log is what a technician sends in, so its loss must be said.
  std::function<void(const std::string&)> onFailure;
  // The reason of that failure; empty while every write went through.
  std::string Failure() const;

 private:
  mutable std::mutex mu_;
  std::FILE* f_ = nullptr;
  bool closed_ = false;
  bool failed_ = false;
  std::string failure_;

  // Writes and flushes; caller holds mu_. The first failure's reason goes to `failure`.
  void Put(const std::string& bytes, std::string* failure);
};

}  // namespace velmar
