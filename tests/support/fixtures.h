// Shared test helpers: temporary folders, a clock that does not sleep, files.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/system.h"

namespace velmar::test {

class TempDir {
 public:
  TempDir() {
    std::random_device seed;
    std::mt19937_64 rng(seed() ^ static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (;;) {  // create_directory says whether this call made it: never share a folder
      auto p = std::filesystem::temp_directory_path() / ("velmar-" + std::to_string(rng() % 1000000000));
      if (std::filesystem::create_directory(p)) {
        path_ = p.string();
        break;
      }
    }
  }
  ~TempDir() {
    if (std::getenv("VELMAR_KEEP_TEST_DIRS")) return;  // for looking at a failed run
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  // Joined as the program joins its paths, so expected paths read as the program's own.
  std::string operator/(const std::string& name) const { return JoinPath(path_, name); }

 private:
  std::string path_;
};

// Records waits instead of sleeping; timeouts are real but short.
class FakeClock : public Clock {
 public:
  void Wait(double seconds) override {
    std::lock_guard<std::mutex> g(mu_);
    waits.push_back(seconds);
  }
  std::chrono::milliseconds Scaled(double seconds) const override {
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0 * scale));
  }
  double scale = 0.01;
  std::vector<double> waits;

 private:
  std::mutex mu_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The folder of the test binary, where velmar-sim and the panel files are built.
inline std::string BuildDir() { return std::filesystem::path(ProgramDir()).parent_path().string(); }

// Bytes that no two seeds share, and the same again for one seed.
inline std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Padded with zeros to whole 1024-byte blocks, as an XMODEM-1K receiver stores a file.
inline std::string Padded(std::string s) {
  s.resize((s.size() + 1023) / 1024 * 1024, '\0');
  return s;
}

// Polls `done` until it holds, for up to `seconds` of real time; its last answer.
template <class F>
bool Eventually(F done, double seconds = 5.0) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace velmar::test
