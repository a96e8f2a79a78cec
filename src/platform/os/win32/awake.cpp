// A power request for the process, so the system stays up whatever thread ends the run;
// where the system has none (Wine), the execution state of a thread kept for the run.
#include <windows.h>

#include <mutex>
#include <thread>

#include "platform/awake.h"
#include "platform/os/win32/wide.h"

namespace velmar {
namespace {

class PowerRequestGuard : public SleepGuard {
 public:
  ~PowerRequestGuard() override { Release(); }

  bool Hold(const std::string& reason, std::string* why) override {
    std::lock_guard<std::mutex> g(mu_);
    if (request_ != INVALID_HANDLE_VALUE || holder_.joinable()) return true;
    reason_ = Widen(reason);
    REASON_CONTEXT context{};
    context.Version = POWER_REQUEST_CONTEXT_VERSION;
    context.Flags = POWER_REQUEST_CONTEXT_SIMPLE_STRING;
    context.Reason.SimpleReasonString = reason_.data();
    HANDLE h = PowerCreateRequest(&context);
    if (h != INVALID_HANDLE_VALUE && h != nullptr) {
      if (PowerSetRequest(h, PowerRequestSystemRequired)) {
        request_ = h;
        mechanism_ = "Windows power request";
        return true;
      }
      CloseHandle(h);
    }
    const DWORD requestError = GetLastError();
    // The execution state belongs to the thread that set it: one that lives as long as the hold.
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE set = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!stop_ || !set) {
      if (why) *why = "no power request (error " + std::to_string(requestError) + ") and no event";
      if (stop_) CloseHandle(stop_);
      if (set) CloseHandle(set);
      stop_ = nullptr;
      return false;
    }
    bool held = false;
    HANDLE stop = stop_;
    holder_ = std::thread([stop, set, &held] {
      const bool ok = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0;
      held = ok;
      SetEvent(set);  // `held` is not touched after this
      if (!ok) return;
      WaitForSingleObject(stop, INFINITE);
      SetThreadExecutionState(ES_CONTINUOUS);
    });
    WaitForSingleObject(set, INFINITE);
    CloseHandle(set);
    if (!held) {
      holder_.join();
      CloseHandle(stop_);
      stop_ = nullptr;
      if (why) *why = "neither a power request (error " + std::to_string(requestError) + ") nor the execution state";
      return false;
    }
    mechanism_ = "Windows execution state";
    return true;
  }

  void Release() override {
    std::lock_guard<std::mutex> g(mu_);
    if (request_ != INVALID_HANDLE_VALUE) {
      PowerClearRequest(request_, PowerRequestSystemRequired);
      CloseHandle(request_);
      request_ = INVALID_HANDLE_VALUE;
    }
    if (holder_.joinable()) {
      SetEvent(stop_);
      holder_.join();
      CloseHandle(stop_);
      stop_ = nullptr;
    }
  }

  std::string Mechanism() const override {
    std::lock_guard<std::mutex> g(mu_);
    return mechanism_;
  }

 private:
  mutable std::mutex mu_;
  std::wstring reason_;
  std::string mechanism_;
  HANDLE request_ = INVALID_HANDLE_VALUE;
  HANDLE stop_ = nullptr;
  std::thread holder_;
};

}  // namespace

std::unique_ptr<SleepGuard> MakeSleepGuard() { return std::make_unique<PowerRequestGuard>(); }

}  // namespace velmar
