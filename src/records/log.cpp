#include "records/log.h"

#include "platform/system.h"

namespace velmar {

void Log::Open(const std::string& path) {
  std::string failure;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (f_) std::fclose(f_);
    // A technician who starts the program again after a failure still has the failed run's
    // log. Only a plain file moves. A link in its place is neither moved nor followed (in a
    // folder others may write, it may point at any file): the log is not kept, and that is said.
    if (IsPlainFile(path)) {
      for (int i = kKept - 1; i >= 1; --i) {
        std::string older = path + "." + std::to_string(i);
        if (FileExists(older)) RenameFile(older, path + "." + std::to_string(i + 1));
      }
      RenameFile(path, path + ".1");
    }
    f_ = OpenFile(path, "w+b");
    closed_ = false;
    failed_ = false;
    failure_.clear();
    if (!f_) {
      // A log that cannot be opened (a folder in its place, no rights) is said, never silent.
      failed_ = true;
      failure = failure_ = path + ": " + LastFileError();
    } else {
      Put("LOG SEQUENCE FLASH Velmar\r==========================\r", &failure);
    }
  }
  if (!failure.empty() && onFailure) onFailure(failure);
}

void Log::Reopen(const std::string& path, const std::string& header) {
  std::string failure;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (f_) return;
    f_ = OpenFile(path, "ab");
    closed_ = false;
    if (!f_) {
      if (!failed_) {
        failed_ = true;
        failure = failure_ = path + ": " + LastFileError();
      }
    } else {
      std::string out;
      for (char c : header) {
        if (c == '\n') out += '\r';
        out += c;
      }
      Put(out, &failure);
    }
  }
  if (!failure.empty() && onFailure) onFailure(failure);
}

void Log::Write(const std::string& text) {
  std::string failure;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!f_) return;
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
      if (c == '\n') out += '\r';
      out += c;
    }
    Put(out, &failure);
  }
  if (!failure.empty() && onFailure) onFailure(failure);
}

void Log::Put(const std::string& bytes, std::string* failure) {
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f_) == bytes.size();
  // Flushed at once: the log is what a technician sends in after a failed update.
  ok = std::fflush(f_) == 0 && ok;
  if (!ok && !failed_) {
    failed_ = true;  // said once; later writes fail the same way
    *failure = failure_ = LastFileError();
  }
}

std::string Log::Failure() const {
  std::lock_guard<std::mutex> g(mu_);
  return failure_;
}

void Log::Close() {
  std::lock_guard<std::mutex> g(mu_);
  if (f_) {
    std::fclose(f_);
    f_ = nullptr;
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
