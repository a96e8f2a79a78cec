#include "platform/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace velmar {
namespace {

bool Exists(const std::string& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0;
}

}  // namespace

bool VirtualInstrument::Start(const std::string& simPath, const std::string& stateDir,
                              const std::vector<std::string>& extraArgs, std::string* error) {
  Stop();
  stateDir_ = stateDir;
  // The virtual instrument's state, its line and its control socket are the user's alone.
  mkdir(stateDir.c_str(), 0700);
  struct stat st {};
  if (lstat(stateDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      chmod(stateDir.c_str(), 0700) != 0) {
    if (error) *error = stateDir + ": not a folder of this user's that can be made private";
    return false;
  }
  node_ = stateDir + "/ttyVELMAR0";  // shown as the port name
  control_ = stateDir + "/control";
  unlink(node_.c_str());
  unlink(control_.c_str());
  // The simulator ends with the process that runs it, even one that was killed.
  std::vector<std::string> args = {simPath, "--state", stateDir, "--link", node_, "--control", control_,
                                   "--end-with-parent"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  // The loader's environment without the central ledger's password: the virtual
  // instrument has no use for it, and a child's environment is one more place it is read.
  std::vector<char*> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "VELMAR_LEDGER_PASSWORD=", 23) != 0) env.push_back(*e);
  env.push_back(nullptr);
  int rc = posix_spawn(&pid_, simPath.c_str(), &fa, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    pid_ = -1;
    if (error) *error = "cannot start " + simPath + ": " + std::strerror(rc);
    return false;
  }
  for (int i = 0; i < 500; ++i) {
    if (Exists(node_) && Exists(control_)) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      if (error) *error = simPath + " ended at start";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (error) *error = simPath + " did not come up";
  Stop();
  return false;
}

void VirtualInstrument::Attach(const std::string& stateDir) {
  Stop();
  stateDir_ = stateDir;
  node_ = stateDir + "/ttyVELMAR0";
  control_ = stateDir + "/control";
}

bool VirtualInstrument::Control(const std::string& command) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strncpy(sa.sun_path, control_.c_str(), sizeof sa.sun_path - 1);
  bool ok = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
    std::string line = command + "\n";
    if (write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
      std::string answer;
      char c;
      pollfd p{fd, POLLIN, 0};
      // A restart answers once the instrument is back; never wait forever for it.
      while (poll(&p, 1, 60000) > 0 && read(fd, &c, 1) == 1 && c != '\n') answer += c;
      // A timeout, a closed socket or any other answer leaves something else than "ok" here and
      // counts as failure.
      ok = answer == "ok";
    }
  }
  close(fd);
  return ok;
}

void VirtualInstrument::Stop() {
  if (pid_ <= 0) return;
  Control("quit");
  // About three seconds to leave by itself, whether or not the command got through. After SIGKILL
  // the blocking waitpid reaps the child, so no zombie stays.
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace velmar
