// Shared test helpers: temporary folders, a clock that does not sleep, files.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace velmar::test {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmar-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    if (std::getenv("VELMAR_KEEP_TEST_DIRS")) return;  // for looking at a failed run
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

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
inline std::string BuildDir() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().string();
}

}  // namespace velmar::test
