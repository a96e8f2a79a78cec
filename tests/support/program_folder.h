// The program as scripts and service benches run it: an unpacked program folder of its
// own, and a run of it typed into through a pipe.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/fixtures.h"
#include "support/timing.h"

namespace velmar::test {

namespace fs = std::filesystem;

// Sets lines 2..5 of the ini at `path` (data, application, M16C, R8C).
inline void WriteIniSteps(const std::string& path, const char* data, const char* appli, const char* m16c, const char* r8c) {
  std::string ini = ReadFile(path), out;
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = ini.find("\r\n", at)) != std::string::npos; at = nl + 2)
    lines.push_back(ini.substr(at, nl - at));
  ASSERT_GT(lines.size(), 5u);
  lines[2] = data, lines[3] = appli, lines[4] = m16c, lines[5] = r8c;
  for (auto& l : lines) out += l + "\r\n";
  WriteFile(path, out);
}

// An unpacked program folder of its own: the program, the simulator, the panel files and,
// unless told otherwise, the demo firmware and its ini.
class ProgramFolder {
 public:
  // `from`: the build folder whose program goes in (the Linux one, or a Windows cross build).
  explicit ProgramFolder(bool firmware = true, const std::string& from = BuildDir(),
                         const std::string& program = "velmar-loader")
      : program(program) {
    for (const std::string& f : {program, std::string("Velmar-loader-1.ui"), std::string("Velmar-loader-2.ui"),
                                std::string("Velmar-loader-3.ui"), std::string("Velmar-loader-4.ui")})
      fs::copy_file(from + "/" + f, dir / f);
    fs::copy_file(BuildDir() + "/velmar-sim", dir / "velmar-sim");
    if (firmware) {
      EXPECT_EQ(Shell("cd '" + dir.path() + "' && ./velmar-sim --make-demo . >/dev/null"), 0);
    }
  }
  // Sets lines 2..5 of the ini (data, application, M16C, R8C).
  void Steps(const char* data, const char* appli, const char* m16c, const char* r8c) {
    WriteIniSteps(dir / "Velmar-loader.ini", data, appli, m16c, r8c);
  }
  static int Shell(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string program;
  TempDir dir;
};

// One run of the program in `cwd`, typed into through a pipe the test holds open.
class LoaderProcess {
 public:
  // `launcher` goes before the program: "wine" for a Windows build. `front` chooses the
  // front end: the terminal, or "" for the window.
  LoaderProcess(const ProgramFolder& folder, const std::string& cwd, const std::string& args,
                const std::string& launcher = "", const std::string& front = "--text")
      : LoaderProcess(folder.dir.path() + "/" + folder.program, cwd, args, launcher, front) {}
  // A program installed elsewhere (the Windows installer's), by its path.
  LoaderProcess(const std::string& program, const std::string& cwd, const std::string& args,
                const std::string& launcher = "", const std::string& front = "--text")
      : cwd_(cwd) {
    fifo_ = cwd + "/input";
    mkfifo(fifo_.c_str(), 0600);
    std::string command = "cd '" + cwd + "' && " + TimedCommand(240) + launcher + " '" + program + "' " + front + " " +
                          args + " < input > out.txt 2>&1";
    status_ = std::async(std::launch::async, [command] { return ProgramFolder::Shell(command); });
    // The pipe opens once the program's shell opened its end; a shell that never gets
    // there must fail the test, not hang it.
    for (int i = 0; i < 600 && fd_ < 0; ++i) {
      // Not inherited: a program the test starts later (another simulator) would hold the
      // pipe open, and the program would never see its input end.
      fd_ = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GE(fd_, 0) << "the program did not start: " << Output();
    if (fd_ >= 0) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  }
  ~LoaderProcess() {
    Close();
    if (status_.valid()) status_.wait();
  }
  void Type(const std::string& text) {
    if (fd_ >= 0) {
      EXPECT_EQ(write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int Wait() {
    Close();
    return status_.get();
  }
  std::string Output() const { return ReadFile(cwd_ + "/out.txt"); }
  bool Ended() const { return status_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

 private:
  std::string cwd_, fifo_;
  int fd_ = -1;
  std::future<int> status_;
};

// Waits (up to `seconds`, lengthened like every test limit) until `read()` holds `text`: a
// program's output, or its log.
inline bool WaitForText(const std::function<std::string()>& read, const std::string& text, int seconds) {
  for (int i = 0; i < LimitSeconds(seconds) * 20; ++i) {
    if (read().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

inline bool WaitForFile(const std::string& path, int seconds = 30) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (fs::exists(path) && (!fs::is_regular_file(path) || fs::file_size(path) > 0)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Processes whose command line holds every one of `parts`, and whether one still runs (a
// zombie no longer does: it may wait for a parent that never reaps it).
// What /proc says of a process, or "" once it has gone: a process may end while it is read
// (the read then fails with "No such process", which the stream library throws).
inline std::string ProcFile(const std::string& path) {
  try {
    return ReadFile(path);
  } catch (const std::exception&) {
    return "";
  }
}

inline std::vector<pid_t> ProcessesWith(const std::vector<std::string>& parts) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = ProcFile(entry.path().string() + "/cmdline");
    for (char& c : cmd)
      if (c == '\0') c = ' ';
    bool all = !cmd.empty();
    for (const std::string& p : parts) all = all && cmd.find(p) != std::string::npos;
    if (all) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

inline bool Runs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidField, comm, state;
  if (!(stat >> pidField >> comm >> state)) return false;
  return state != "Z" && state != "X";
}

// The simulator and the loader of a `--simulate inst` run in `work`, once both are up.
inline std::pair<std::vector<pid_t>, std::vector<pid_t>> SimulateRunProcesses(const ProgramFolder& folder, const TempDir& work) {
  std::vector<pid_t> sims, loaders;
  for (int i = 0; i < 600 && (sims.empty() || loaders.empty()); ++i) {
    sims = ProcessesWith({"velmar-sim", work / "inst"});
    loaders = ProcessesWith({folder.dir / "velmar-loader", "--simulate"});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {sims, loaders};
}

}  // namespace velmar::test
