/*
 * Gives the loader its files, paths, folder lock and child processes on POSIX systems, mostly as
 * thin wrappers around system calls. Failed file calls leave their reason in errno, which
 * LastFileError turns into text, so it has to be asked before another call overwrites it. The
 * folder lock lives in an open descriptor, and SpawnRunner blocks until its child has ended.
 */
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>

#include "platform/system.h"

extern char** environ;

namespace velmar {

std::string ProgramPath() {
  char buf[PATH_MAX];
  // readlink writes no terminator: one byte is kept back for the one added below.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = 0;
  return buf;
}

std::string ProgramDir() {
  std::string p = ProgramPath();
  auto slash = p.rfind('/');
  // "/opt/velmar/loader" gives "/opt/velmar"; a path without a slash, the empty one included,
  // gives ".".
  return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

std::string JoinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  return a.back() == '/' ? a + b : a + "/" + b;
}

std::string Basename(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string CurrentDir() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

bool ChangeDir(const std::string& dir) { return chdir(dir.c_str()) == 0; }

bool FileExists(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a regular file counts here, while IsPlainFile refuses it.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string AbsolutePath(const std::string& path) {
  // JoinPath does not check its second part for a leading slash, so an absolute path must be
  // returned before it gets there. "." and ".." stay in the result as they are.
  return !path.empty() && path[0] == '/' ? path : JoinPath(CurrentDir(), path);
}

std::FILE* OpenFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::ostream& ConsoleOutput() { return std::cout; }

// Desktops differ here: the window asks its toolkit, the terminal names the path.
bool OpenInDefaultViewer(const std::string&) { return false; }


bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool GetFileDate(const std::string& path, FileDate* date) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  struct tm tmv {};
  localtime_r(&st.st_mtime, &tmv);
  // struct tm counts years from 1900 and months from 0: 124 and 0 stand for January 2024.
  date->year = tmv.tm_year + 1900;
  date->month = tmv.tm_mon + 1;
  date->day = tmv.tm_mday;
  return true;
}

bool FolderLock::Acquire(const std::string& dir, std::string* holder) {
  Release();
  // Close-on-exec: the simulator the loader starts must not inherit, and so keep, the hold.
  int fd = open(JoinPath(dir, "Velmar-loader.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // A lock file that cannot be opened does not stop the caller: the result is true, with nothing
  // held.
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    char pid[32] = {};
    // The holder wrote its process number here after locking. A read that falls between those two
    // steps finds no number, hence "another process".
    ssize_t n = pread(fd, pid, sizeof pid - 1, 0);
    std::string who = n > 0 ? std::string(pid, static_cast<size_t>(n)) : std::string();
    while (!who.empty() && (who.back() == '\n' || who.back() == '\r')) who.pop_back();
    *holder = who.empty() ? std::string("another process") : "process " + who;
    close(fd);
    return false;
  }
  std::string pid = std::to_string(getpid()) + "\n";
  // The hold is what counts; the number only helps a second loader's message.
  if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, pid.data(), pid.size(), 0);
  // The descriptor stays open on purpose, because the lock lasts only as long as it does.
  handle_ = fd;
  return true;
}

void FolderLock::Release() {
  if (handle_ < 0) return;
  close(static_cast<int>(handle_));  // closing drops the flock
  handle_ = -1;
}

bool WriteFileAtomic(const std::string& path, const std::string& bytes) {
  // A name of this write's own: two loaders of one process (or two processes) may write
  // the same file at once, and must not write into each other's copy.
  static std::atomic<unsigned> writes{0};
  // The copy lies beside its target, so the rename stays within one file system and swaps the file
  // in one step. For "a.cfg", the first write of process 812 goes to "a.cfg.tmp812-0".
  std::string tmp = path + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(writes++);
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = (fflush(f) == 0) && ok;
  // The bytes must be on disk before the rename, or a power cut could leave the name on an
  // incomplete file. `ok` stands last in each of these lines so that every step runs, fclose above
  // all, even after a failure.
  ok = (fsync(fileno(f)) == 0) && ok;
  ok = (fclose(f) == 0) && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    int error = errno;  // the reason, not the clean-up's
    unlink(tmp.c_str());
    errno = error;
    return false;
  }
  return true;
}

// Adds `line` as given, so the caller brings the closing newline. If the file's last line was left
// unfinished, a newline goes in first: "a\nb" plus "c\n" becomes "a\nb\nc\n".
bool AppendLine(const std::string& path, const std::string& line) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string bytes = line;
  struct stat st {};
  // Starting from a newline means that an empty file, or one whose end cannot be read, gets no
  // extra one.
  char last = '\n';
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    // `fd` is open for writing only, so looking at the last byte takes a second descriptor.
    int rd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (rd >= 0) {
      if (pread(rd, &last, 1, st.st_size - 1) != 1) last = '\n';
      close(rd);
    }
  }
  if (last != '\n') bytes.insert(bytes.begin(), '\n');
  size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    // write may take only part of the bytes; the loop goes on from `done`.
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = (fsync(fd) == 0) && ok;
  int error = errno;
  ok = (close(fd) == 0) && ok;
  if (!ok) errno = error;
  return ok;
}

std::string PcName() {
  // Zero-filled with one byte held back, so the name is terminated even when it is cut short.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string LastFileError() { return strerror(errno); }

bool RenameFile(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }

bool IsPlainFile(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

OsVersion HostOsVersion() {
  utsname u{};
  OsVersion v;
  // A release such as "6.8.0-45-generic" gives 6 and 8; text that does not match leaves the
  // defaults.
  if (uname(&u) == 0) sscanf(u.release, "%d.%d", &v.major, &v.minor);
  return v;
}

// Returns the program's exit status, or -1 if it could not be started or was ended by a signal.
// `program` is used as a path; PATH is not searched.
int SpawnRunner::Run(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal the loader handles may interrupt the wait; the child still runs then, so wait
    // again.
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

// Only the Windows driver step asks for rights; here the program simply runs.
ProgramOutcome SpawnRunner::RunAsAdministrator(const std::string& program, const std::vector<std::string>& args,
                                               const std::string& folder) {
  return ProgramRunner::RunAsAdministrator(program, args, folder);
}

// The dynamic linker never searches the program's folder unless told to (RPATH, LD_LIBRARY_PATH).
void RestrictLibrarySearch() {}

}  // namespace velmar
