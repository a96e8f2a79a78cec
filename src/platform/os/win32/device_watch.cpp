// COM ports plugged in or pulled, from WM_DEVICECHANGE: a message-only window of the watch's
// own thread registers for the COM port interface, so it works where the program has no
// window of its own (the terminal station).
#include <windows.h>
// windows.h first: the device notification headers build on its types.
#include <dbt.h>

#include <future>
#include <thread>

#include "platform/devices.h"

namespace velmar {
namespace {

// GUID_DEVINTERFACE_COMPORT; its header (ntddser.h) wants the driver kit's types.
constexpr GUID kComPortInterface = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

class Win32Watch : public DeviceWatch {
 public:
  ~Win32Watch() override {
    if (thread_.joinable()) {
      PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
      thread_.join();
    }
  }

  bool Start(std::function<void()> changed) override {
    if (thread_.joinable()) return false;
    changed_ = std::move(changed);
    std::promise<bool> started;
    std::future<bool> ready = started.get_future();
    thread_ = std::thread([this, &started] {
      threadId_ = GetCurrentThreadId();
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = Proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"VelmarDeviceWatch";
      RegisterClassExW(&wc);  // a second watch finds it registered
      HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
      HDEVNOTIFY note = nullptr;
      if (hwnd) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = kComPortInterface;
        note = RegisterDeviceNotificationW(hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
      }
      started.set_value(note != nullptr);
      if (!note) {
        if (hwnd) DestroyWindow(hwnd);
        return;
      }
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      UnregisterDeviceNotification(note);
      DestroyWindow(hwnd);
    });
    if (ready.get()) return true;
    thread_.join();
    return false;
  }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_DEVICECHANGE && (wp == DBT_DEVICEARRIVAL || wp == DBT_DEVICEREMOVECOMPLETE)) {
      if (auto* self = reinterpret_cast<Win32Watch*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) self->changed_();
      return TRUE;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  std::function<void()> changed_;
  std::thread thread_;
  DWORD threadId_ = 0;
};

}  // namespace

std::unique_ptr<DeviceWatch> MakeDeviceWatch() { return std::make_unique<Win32Watch>(); }

}  // namespace velmar
