// A power request for the process: the system stays up whatever thread ends the run.
#include <windows.h>

#include <mutex>

#include "platform/awake.h"
#include "platform/os/win32/wide.h"

namespace velmar {
namespace {

class PowerRequestGuard : public SleepGuard {
 public:
  ~PowerRequestGuard() override { Release(); }

  bool Hold(const std::string& reason, std::string* why) override {
    std::lock_guard<std::mutex> g(mu_);
    if (request_ != INVALID_HANDLE_VALUE) return true;
    reason_ = Widen(reason);
    REASON_CONTEXT context{};
    context.Version = POWER_REQUEST_CONTEXT_VERSION;
    context.Flags = POWER_REQUEST_CONTEXT_SIMPLE_STRING;
    context.Reason.SimpleReasonString = reason_.data();
    HANDLE h = PowerCreateRequest(&context);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) {
      if (why) *why = "PowerCreateRequest failed, error " + std::to_string(GetLastError());
      return false;
    }
    if (!PowerSetRequest(h, PowerRequestSystemRequired)) {
      if (why) *why = "PowerSetRequest failed, error " + std::to_string(GetLastError());
      CloseHandle(h);
      return false;
    }
    request_ = h;
    return true;
  }

  void Release() override {
    std::lock_guard<std::mutex> g(mu_);
    if (request_ == INVALID_HANDLE_VALUE) return;
    PowerClearRequest(request_, PowerRequestSystemRequired);
    CloseHandle(request_);
    request_ = INVALID_HANDLE_VALUE;
  }

  std::string Mechanism() const override { return "Windows power request"; }

 private:
  std::mutex mu_;
  std::wstring reason_;
  HANDLE request_ = INVALID_HANDLE_VALUE;
};

}  // namespace

std::unique_ptr<SleepGuard> MakeSleepGuard() { return std::make_unique<PowerRequestGuard>(); }

}  // namespace velmar
