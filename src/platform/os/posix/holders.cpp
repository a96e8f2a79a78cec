// Who else has a tty open (/proc/*/fd), and whether ModemManager may probe it.
#include <dirent.h>
#include <libudev.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/serial.h"

namespace velmar {
namespace {

bool IsNumber(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// The pseudo-terminal number of a /dev/pts node, -1 for any other device.
int PtsIndex(dev_t dev) {
  unsigned maj = major(dev);
  // Unix98 pty slaves: majors 136 to 143, 256 numbers each.
  if (maj < 136 || maj > 143) return -1;
  return static_cast<int>((maj - 136) * 256 + minor(dev));
}

// The pty number a /dev/ptmx descriptor stands for (its master side), -1 otherwise.
int MasterIndex(const std::string& pid, const std::string& fd) {
  std::ifstream info("/proc/" + pid + "/fdinfo/" + fd);
  std::string key;
  while (info >> key) {
    if (key == "tty-index:") {
      int n = -1;
      info >> n;
      return n;
    }
  }
  return -1;
}

}  // namespace

std::vector<PortHolder> OtherPortHolders(const std::string& node) {
  std::vector<PortHolder> out;
  struct stat target {};
  if (stat(node.c_str(), &target) != 0 || !S_ISCHR(target.st_mode)) return out;
  const int pts = PtsIndex(target.st_rdev);
  const long self = static_cast<long>(getpid());
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* p = readdir(proc)) {
    if (!IsNumber(p->d_name) || std::atol(p->d_name) == self) continue;
    std::string pid = p->d_name, fdDir = "/proc/" + pid + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (!fds) continue;  // another user's process: not ours to see
    bool holds = false, farEnd = false;
    while (dirent* f = readdir(fds)) {
      if (!IsNumber(f->d_name)) continue;
      struct stat st {};
      if (stat((fdDir + "/" + f->d_name).c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
      if (st.st_rdev == target.st_rdev) holds = true;
      // The master side of this very pty: the instrument's end of the line, not a reader.
      else if (pts >= 0 && major(st.st_rdev) == 5 && minor(st.st_rdev) == 2 && MasterIndex(pid, f->d_name) == pts)
        farEnd = true;
    }
    closedir(fds);
    if (!holds || farEnd) continue;
    std::string comm;
    std::getline(std::ifstream("/proc/" + pid + "/comm"), comm);
    out.push_back({comm.empty() ? std::string("?") : comm, std::atol(p->d_name)});
  }
  closedir(proc);
  std::sort(out.begin(), out.end(), [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });
  return out;
}

namespace {

bool ModemManagerRuns() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return false;
  sd_bus_set_method_call_timeout(bus, 2'000'000);
  sd_bus_message* reply = nullptr;
  int owned = 0;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         nullptr, &reply, "s", "org.freedesktop.ModemManager1") >= 0)
    sd_bus_message_read(reply, "b", &owned);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return owned != 0;
}

// The udev rule's mark that tells ModemManager to leave the device alone.
bool IgnoredByModemManager(const std::string& node) {
  struct stat st {};
  if (stat(node.c_str(), &st) != 0) return false;
  udev* u = udev_new();
  if (!u) return false;
  bool ignored = false;
  if (udev_device* dev = udev_device_new_from_devnum(u, 'c', st.st_rdev)) {
    const char* v = udev_device_get_property_value(dev, "ID_MM_DEVICE_IGNORE");
    ignored = v && std::string(v) == "1";
    udev_device_unref(dev);
  }
  udev_unref(u);
  return ignored;
}

}  // namespace

std::string PortNote(const std::string& node) {
  if (!ModemManagerRuns() || IgnoredByModemManager(node)) return {};
  return "ModemManager runs and may probe " + node +
         " (it sends modem commands to new serial ports and takes their answers): install the udev rule"
         " (sudo ./install-linux.sh in the loader's folder, then plug the instrument in again), or stop it"
         " for the update (sudo systemctl stop ModemManager)";
}

}  // namespace velmar
