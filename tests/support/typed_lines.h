// Lines handed to a terminal front end as if typed at its keyboard.
#pragma once

#include <condition_variable>
#include <mutex>
#include <streambuf>
#include <string>

namespace velmar {

class TypedLines : public std::streambuf {
 public:
  void Type(const std::string& line) {
    std::lock_guard<std::mutex> g(mu_);
    pending_ += line + "\n";
    cv_.notify_all();
  }
  // End of input, once what was typed has been read.
  void Close() {
    std::lock_guard<std::mutex> g(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 protected:
  int_type underflow() override {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return !pending_.empty() || closed_; });
    if (pending_.empty()) return traits_type::eof();
    current_.swap(pending_);
    pending_.clear();
    setg(current_.data(), current_.data(), current_.data() + current_.size());
    return traits_type::to_int_type(current_[0]);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string pending_, current_;
  bool closed_ = false;
};

}  // namespace velmar
