// logind's inhibitor lock over D-Bus: held while the file descriptor it hands out is open.
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "platform/awake.h"

namespace velmar {
namespace {

// Sleep, idling into sleep and the lid switch; the power key stays the user's.
constexpr const char* kWhat = "shutdown:sleep:idle:handle-lid-switch";
constexpr const char* kWho = "Velmar-loader";
// logind answers at once; a bus that hangs must not hold up the run.
constexpr uint64_t kCallTimeoutUs = 5'000'000;

class LogindGuard : public SleepGuard {
 public:
  ~LogindGuard() override { Release(); }

  bool Hold(const std::string& reason, std::string* why) override {
    std::lock_guard<std::mutex> g(mu_);
    if (fd_ >= 0) return true;
    sd_bus* bus = nullptr;
    int r = sd_bus_open_system(&bus);
    if (r < 0) {
      if (why) *why = std::string("no system bus: ") + std::strerror(-r);
      return false;
    }
    sd_bus_set_method_call_timeout(bus, kCallTimeoutUs);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", kWhat, kWho,
                           reason.c_str(), "block");
    bool ok = false;
    if (r < 0) {
      if (why) *why = std::string("logind refused the inhibitor lock: ") +
                      (error.message ? error.message : std::strerror(-r));
    } else {
      int fd = -1;
      r = sd_bus_message_read(reply, "h", &fd);
      // The message owns its descriptor: keep a copy of our own, not inherited by programs
      // the loader starts.
      if (r >= 0 && fd >= 0) fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
      ok = fd_ >= 0;
      if (!ok && why) *why = "logind's answer held no lock";
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return ok;
  }

  void Release() override {
    std::lock_guard<std::mutex> g(mu_);
    if (fd_ < 0) return;
    close(fd_);
    fd_ = -1;
  }

  std::string Mechanism() const override { return "logind"; }

 private:
  std::mutex mu_;
  int fd_ = -1;
};

}  // namespace

std::unique_ptr<SleepGuard> MakeSleepGuard() { return std::make_unique<LogindGuard>(); }

}  // namespace velmar
