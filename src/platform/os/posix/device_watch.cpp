// USB serial devices plugged in or pulled, from udev's monitor: the events udevd sends once
// it has made (or removed) the device node, so a listing made then finds it.
#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/devices.h"

namespace velmar {
namespace {

class UdevWatch : public DeviceWatch {
 public:
  ~UdevWatch() override {
    if (thread_.joinable()) {
      const char b = 0;
      (void)!write(stop_[1], &b, 1);
      thread_.join();
    }
    for (int fd : stop_)
      if (fd >= 0) close(fd);
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
  }

  bool Start(std::function<void()> changed) override {
    if (thread_.joinable() || pipe(stop_) != 0) return false;
    udev_ = udev_new();
    if (!udev_) return false;
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0)
      return false;
    thread_ = std::thread([this, changed = std::move(changed)] {
      pollfd fds[2] = {{udev_monitor_get_fd(monitor_), POLLIN, 0}, {stop_[0], POLLIN, 0}};
      for (;;) {
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        udev_device* dev = udev_monitor_receive_device(monitor_);
        if (!dev) continue;
        const char* action = udev_device_get_action(dev);
        // Only a tty on a USB device can be an instrument's adapter.
        const bool usb = udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device") != nullptr;
        const bool edge = action && (std::string(action) == "add" || std::string(action) == "remove");
        udev_device_unref(dev);
        if (edge && (usb || std::string(action) == "remove")) changed();
      }
    });
    return true;
  }

 private:
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<DeviceWatch> MakeDeviceWatch() { return std::make_unique<UdevWatch>(); }

}  // namespace velmar
