// A loader on a scripted line for the fuzz targets: no sleeping, no window, a private folder.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "app/loader.h"
#include "support/fixtures.h"
#include "support/recording_panels.h"
#include "support/scripted_serial.h"

namespace velmar::fuzz {

// Runs nothing: the fuzz targets never start the driver installers.
class NoRunner : public ProgramRunner {
 public:
  int Run(const std::string&, const std::vector<std::string>&) override { return 0; }
};

// One folder for the whole fuzzing process: the log, the ini, the images.
inline const std::string& WorkDir() {
  // In memory where there is such a folder: the ini is written with fsync.
  static char path[64];
  static const std::string dir = [] {
    std::snprintf(path, sizeof path, "%s/velmar-fuzz-XXXXXX", access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    if (!mkdtemp(path)) abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);  // the plain array outlives the string
    });
    return std::string(path);
  }();
  return dir;
}

// Splits the fuzz input into answers: each a 16-bit little-endian length, then its bytes.
class Answers {
 public:
  Answers(const uint8_t* data, size_t size) : d_(data), n_(size) {}
  bool Next(std::string* out) {
    if (at_ + 2 > n_) return false;
    size_t len = (d_[at_] | (d_[at_ + 1] << 8)) % 4096;
    at_ += 2;
    len = std::min(len, n_ - at_);
    out->assign(reinterpret_cast<const char*>(d_ + at_), len);
    at_ += len;
    return true;
  }

 private:
  const uint8_t* d_;
  size_t n_, at_ = 0;
};

struct FuzzLoader {
  FuzzLoader()
      : panels(clock), line(std::make_shared<test::ScriptedLine>()), com(clock, test::ScriptedOpener(line)),
        devices({{"Velmar K7294", "scripted"}}), loader(Services{panels, com, devices, clock, runner}) {
    WorkDir();
    clock.scale = 0;  // every timeout runs out at once
    loader.st.ui.RepBuff = WorkDir();
    loader.st.ui.panel1 = panels.LoadPanel(kResMainPanel);
  }
  // An instrument that answers each of the loader's writes with the next answer, and a log.
  void AnswerFrom(Answers* answers) {
    loader.log.Open(WorkDir() + "/Velmar.log");
    line->onWrite = [this, answers](const std::string&) {
      std::string a;
      if (answers->Next(&a)) line->Queue(a);
    };
  }
  void OpenPort() {
    loader.st.shared.portCom = com.NumberFor("scripted");
    com.OpenComConfig(loader.st.shared.portCom);
  }

  test::FakeClock clock;
  test::RecordingPanels panels;
  std::shared_ptr<test::ScriptedLine> line;
  ComPorts com;
  FixedDeviceLister devices;
  NoRunner runner;
  Loader loader;
};

}  // namespace velmar::fuzz
