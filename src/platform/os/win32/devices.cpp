// SetupAPI listing of the present COM ports that sit on a USB device.
#include <windows.h>
// windows.h first: the SetupAPI headers build on its types.
#include <devguid.h>
#include <initguid.h>
#include <devpkey.h>
#include <setupapi.h>

#include <algorithm>
#include <cstdlib>

#include "platform/devices.h"
#include "platform/os/win32/wide.h"

namespace velmar {
namespace {

std::wstring RegistryText(HDEVINFO set, SP_DEVINFO_DATA* dev, DWORD property) {
  wchar_t buf[512] = {};
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyW(set, dev, property, &type, reinterpret_cast<BYTE*>(buf), sizeof buf - 2,
                                         nullptr))
    return {};
  return buf;
}

// The product string the adapter reports on the bus ("Velmar ...", or the generic
// "USB <-> Serial"), as the FTDI listing gives it; the driver's name when there is none.
std::wstring Description(HDEVINFO set, SP_DEVINFO_DATA* dev) {
  wchar_t buf[512] = {};
  DEVPROPTYPE type = 0;
  if (SetupDiGetDevicePropertyW(set, dev, &DEVPKEY_Device_BusReportedDeviceDesc, &type,
                                reinterpret_cast<BYTE*>(buf), sizeof buf - 2, nullptr, 0) &&
      type == DEVPROP_TYPE_STRING && buf[0])
    return buf;
  std::wstring friendly = RegistryText(set, dev, SPDRP_FRIENDLYNAME);
  return friendly.empty() ? RegistryText(set, dev, SPDRP_DEVICEDESC) : friendly;
}

std::wstring PortName(HDEVINFO set, SP_DEVINFO_DATA* dev) {
  HKEY key = SetupDiOpenDevRegKey(set, dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return {};
  wchar_t name[64] = {};
  DWORD size = sizeof name - 2, type = 0;
  LONG rc = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && type == REG_SZ ? std::wstring(name) : std::wstring();
}

int ComNumber(const std::string& port) { return port.size() > 3 ? std::atoi(port.c_str() + 3) : 0; }

class SetupApiLister : public DeviceLister {
 public:
  std::vector<UsbSerialDevice> List() override {
    std::vector<UsbSerialDevice> out;
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return out;
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &dev); ++i) {
      // Only adapters on USB: FTDI's own bus driver, or the generic USB serial class.
      std::wstring bus = RegistryText(set, &dev, SPDRP_ENUMERATOR_NAME);
      if (_wcsicmp(bus.c_str(), L"FTDIBUS") != 0 && _wcsicmp(bus.c_str(), L"USB") != 0) continue;
      std::string port = Narrow(PortName(set, &dev));
      if (port.rfind("COM", 0) != 0) continue;
      out.push_back({Narrow(Description(set, &dev)), port});
    }
    SetupDiDestroyDeviceInfoList(set);
    std::sort(out.begin(), out.end(),
              [](const UsbSerialDevice& a, const UsbSerialDevice& b) { return ComNumber(a.node) < ComNumber(b.node); });
    return out;
  }
};

}  // namespace

std::unique_ptr<DeviceLister> MakeDeviceLister() { return std::make_unique<SetupApiLister>(); }

}  // namespace velmar
