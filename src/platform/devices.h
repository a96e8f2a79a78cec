// Listing of USB serial devices, standing in for the FTDI driver's listing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmar {

struct UsbSerialDevice {
  std::string description;  // USB product string, as the FTDI listing gives it
  std::string node;         // what OpenSerialLine takes: /dev/ttyUSB0, COM7
  // The USB socket it hangs on, as the system names it ("1-1.2"); empty when unknown.
  std::string busPath = {};
};

class DeviceLister {
 public:
  virtual ~DeviceLister() = default;
  virtual std::vector<UsbSerialDevice> List() = 0;
};

// A fixed list: the --port override and the simulation mode.
class FixedDeviceLister : public DeviceLister {
 public:
  explicit FixedDeviceLister(std::vector<UsbSerialDevice> devices) : devices_(std::move(devices)) {}
  std::vector<UsbSerialDevice> List() override { return devices_; }

 private:
  std::vector<UsbSerialDevice> devices_;
};

// Every present serial port on a USB device, with the device's product string.
std::unique_ptr<DeviceLister> MakeDeviceLister();

// Tells that a USB serial device came or went; the receiver lists the devices again to know
// which. The system's events (udev on Linux, WM_DEVICECHANGE on Windows) are one source, a
// test another.
class DeviceWatch {
 public:
  virtual ~DeviceWatch() = default;
  // `changed` is called on the watch's own thread, until the watch is destroyed. False
  // when the system gives no events: devices are then found only when asked.
  virtual bool Start(std::function<void()> changed) = 0;
};

std::unique_ptr<DeviceWatch> MakeDeviceWatch();

}  // namespace velmar
