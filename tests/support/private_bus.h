// A private D-Bus for tests: a bus daemon of the test's own, standing in for the system bus
// through DBUS_SYSTEM_BUS_ADDRESS, and python3-dbusmock services on it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

// Runs a bus daemon and mock services as separate processes for the lifetime of one object, and
// questions them over sd-bus. The constructor reads the daemon's address and pid and exports the
// address, which StartMock's children inherit through the environment. Each query opens its own
// connection and closes it again. The destructor ends the mocks, then the daemon, and clears the
// variable.
extern char** environ;

namespace velmar::test {

class PrivateBus {
 public:
  PrivateBus() {
    // With --fork the launched process exits once the daemon is running, so pclose does not wait
    // for the daemon's end; its pid has to come from the printed output.
    std::FILE* p = popen("dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1", "r");
    if (!p) return;
    char line[512];
    if (std::fgets(line, sizeof line, p)) address_ = Trim(line);
    if (std::fgets(line, sizeof line, p)) daemonPid_ = std::atoi(line);
    pclose(p);
    if (!address_.empty()) setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateBus() {
    for (pid_t pid : mocks_) {
      kill(pid, SIGTERM);
      // The mocks are direct children and must be reaped; the daemon has forked itself away, so it
      // only gets a signal.
      waitpid(pid, nullptr, 0);
    }
    // A pid of 0 or -1 would make kill signal a whole group of processes, hence the check.
    if (daemonPid_ > 0) kill(daemonPid_, SIGTERM);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool up() const { return !address_.empty() && daemonPid_ > 0; }
  const std::string& address() const { return address_; }

  // python3-dbusmock on this bus (Debian's python3, whose module it is); true once `name`
  // is owned.
  bool StartMock(const std::vector<std::string>& args, const std::string& name) {
    std::vector<std::string> argv = {"/usr/bin/python3", "-m", "dbusmock", "--system"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> c;
    // These pointers lead into argv's strings, so argv must stay unchanged until the spawn.
    for (auto& a : argv) c.push_back(a.data());
    c.push_back(nullptr);
    pid_t pid = 0;
    // Its log of calls would mix with the test's output.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    int r = posix_spawn(&pid, c[0], &fa, nullptr, c.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (r != 0) return false;
    // Recorded before the wait, so the destructor also ends a mock whose name never appears.
    mocks_.push_back(pid);
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(50)))
      if (HasOwner(name)) return true;
    return false;
  }

  bool HasOwner(const std::string& name) {
    sd_bus* bus = Connect();
    if (!bus) return false;
    sd_bus_message* reply = nullptr;
    // Stays 0 when the call fails, so an error reads as not owned.
    int owned = 0;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", nullptr, &reply, "s", name.c_str()) >= 0)
      sd_bus_message_read(reply, "b", &owned);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return owned;
  }

  // logind's inhibitors as the mock lists them: "what|who|why|mode" each.
  std::vector<std::string> Inhibitors() {
    std::vector<std::string> out;
    sd_bus* bus = Connect();
    if (!bus) return out;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           "ListInhibitors", nullptr, &reply, "") >= 0 &&
        sd_bus_message_enter_container(reply, 'a', "(ssssuu)") >= 0) {
      const char *what, *who, *why, *mode;
      uint32_t uid, pid;
      // The strings belong to the reply, so they are copied before it is released; the loop stops
      // at 0, the end of the array, or on an error.
      while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0)
        out.push_back(std::string(what) + "|" + who + "|" + why + "|" + mode);
    }
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return out;
  }

  // The mock drops an inhibitor when it sees its pipe close, a moment later.
  std::vector<std::string> InhibitorsOnceSettled(size_t expected) {
    std::vector<std::string> now;
    // At most 100 tries, 20 ms apart, about two seconds plus the calls; the last list is returned
    // even if its size differs, so the caller must still compare.
    for (int i = 0; i < 100; ++i) {
      now = Inhibitors();
      if (now.size() == expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return now;
  }

 private:
  static std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  sd_bus* Connect() {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    // Being a bus client makes sd-bus send the Hello that a bus daemon requires before other
    // calls.
    if (sd_bus_set_address(bus, address_.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
      sd_bus_unref(bus);
      return nullptr;
    }
    return bus;
  }

  std::string address_;
  pid_t daemonPid_ = -1;
  std::vector<pid_t> mocks_;
};

}  // namespace velmar::test
