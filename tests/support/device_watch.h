// A device watch the test fires by hand: this machine has no udev daemon, and a test
// chooses when an adapter comes or goes.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "platform/devices.h"
#include "station/station.h"

namespace velmar::test {

class HandWatch : public DeviceWatch {
 public:
  bool Start(std::function<void()> changed) override {
    std::lock_guard<std::mutex> g(mu_);
    changed_ = std::move(changed);
    return true;
  }
  bool Started() {
    std::lock_guard<std::mutex> g(mu_);
    return static_cast<bool>(changed_);
  }
  // The adapters now plugged in are `now`; the watch tells the station.
  void Plug(std::vector<LaneInstrument> now) {
    std::function<void()> changed;
    {
      std::lock_guard<std::mutex> g(mu_);
      plugged_ = std::move(now);
      changed = changed_;
    }
    if (changed) changed();
  }
  std::vector<LaneInstrument> Plugged() {
    std::lock_guard<std::mutex> g(mu_);
    return plugged_;
  }

 private:
  std::mutex mu_;
  std::function<void()> changed_;
  std::vector<LaneInstrument> plugged_;
};

}  // namespace velmar::test
