/*
 * Lists the serial ports that sit on a USB device, by walking udev's tty subsystem and keeping the
 * entries that have both a USB ancestor and a device node. Each call builds and drops its own udev
 * context, so nothing is remembered between calls and the answer is a snapshot.
 */
#include <libudev.h>

#include <algorithm>

#include "platform/devices.h"

namespace velmar {
namespace {

class UdevLister : public DeviceLister {
 public:
  std::vector<UsbSerialDevice> List() override {
    std::vector<UsbSerialDevice> out;
    udev* u = udev_new();
    if (!u) return out;
    udev_enumerate* en = udev_enumerate_new(u);
    udev_enumerate_add_match_subsystem(en, "tty");
    udev_enumerate_scan_devices(en);
    for (udev_list_entry* e = udev_enumerate_get_list_entry(en); e; e = udev_list_entry_get_next(e)) {
      udev_device* dev = udev_device_new_from_syspath(u, udev_list_entry_get_name(e));
      if (!dev) continue;
      // The parent is borrowed from `dev` and gets no unref of its own; the strings read below are
      // copied into `out` before `dev` goes.
      udev_device* usb = udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device");
      const char* node = udev_device_get_devnode(dev);
      if (usb && node) {
        const char* product = udev_device_get_sysattr_value(usb, "product");
        const char* socket = udev_device_get_sysname(usb);  // bus-port path: "1-1.2"
        out.push_back({product ? product : "", node, socket ? socket : ""});
      }
      udev_device_unref(dev);
    }
    udev_enumerate_unref(en);
    udev_unref(u);
    // Ordered as text, so "/dev/ttyUSB10" comes before "/dev/ttyUSB2".
    std::sort(out.begin(), out.end(),
              [](const UsbSerialDevice& a, const UsbSerialDevice& b) { return a.node < b.node; });
    return out;
  }
};

}  // namespace

std::unique_ptr<DeviceLister> MakeDeviceLister() { return std::make_unique<UdevLister>(); }

}  // namespace velmar
