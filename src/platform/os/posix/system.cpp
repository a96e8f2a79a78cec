#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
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
#include <random>

#include "platform/system.h"

extern char** environ;

namespace velmar {
namespace {

// Every file the loader writes is opened without following a symbolic link in its place: in
// a folder other users may write, a planted link would have the loader (root, perhaps)
// truncate or fill the file it points at. Close-on-exec: the programs it starts keep none.
int OpenNoFollow(const std::string& path, int flags, mode_t mode) {
  int fd;
  do fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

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

std::FILE* OpenFile(const std::string& path, const char* mode) {
  const std::string m = mode;
  const bool plus = m.find('+') != std::string::npos;
  int flags;
  switch (m.empty() ? 'r' : m[0]) {
    case 'w': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default:
      if (!plus) return std::fopen(path.c_str(), mode);  // reading only: a link is no harm
      flags = O_RDWR;
  }
  int fd = OpenNoFollow(path, flags, 0666);  // as fopen creates them: the umask decides
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, mode);
  if (!f) {
    int error = errno;
    close(fd);
    errno = error;
  }
  return f;
}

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

bool FolderLock::Acquire(const std::string& dir, std::string* holder, std::string* why) {
  Release();
  const std::string file = JoinPath(dir, "Velmar-loader.lock");
  // Close-on-exec: the simulator the loader starts must not inherit, and so keep, the hold.
  int fd = OpenNoFollow(file, O_RDWR | O_CREAT, 0644);
  if (fd < 0) {
    // Another user's lock, a link or a folder in its place, a read-only folder: a lock not
    // taken keeps no other loader out.
    *why = file + ": " + strerror(errno);
    return false;
  }
  int locked;
  do locked = flock(fd, LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  if (locked != 0 && errno != EWOULDBLOCK) {
    *why = file + ": " + strerror(errno);
    close(fd);
    return false;
  }
  if (locked != 0) {
    char pid[32] = {};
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
  handle_ = fd;
  return true;
}

void FolderLock::Release() {
  if (handle_ < 0) return;
  close(static_cast<int>(handle_));  // closing drops the flock
  handle_ = -1;
}

namespace {
// Every byte out, then to the disk: false (errno says why) when either failed.
bool WriteAllAndSync(int fd, const std::string& bytes) {
  size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  return (fsync(fd) == 0) && ok;
}
}  // namespace

bool WriteFileAtomic(const std::string& path, const std::string& bytes) {
  // A name of this write's own: two loaders of one process (or two processes) may write
  // the same file at once, and must not write into each other's copy. Created new, never
  // opened as found: a file or link another user planted under a guessed name is passed over.
  static std::atomic<unsigned> writes{0};
  std::string tmp;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 100; ++tries) {
    char unguessable[16];
    std::snprintf(unguessable, sizeof unguessable, "%08x", static_cast<unsigned>(std::random_device{}()));
    tmp = path + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(writes++) + "-" + unguessable;
    fd = OpenNoFollow(tmp, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = WriteAllAndSync(fd, bytes);
  int error = errno;
  ok = (close(fd) == 0) && ok;
  if (ok) error = 0;
  // The rename replaces a link in the target's place, not the file it points at.
  if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlink(tmp.c_str());
    errno = error ? error : EIO;  // the reason, not the clean-up's
    return false;
  }
  return true;
}

bool AppendLine(const std::string& path, const std::string& line) {
  // Read back through the same file: a second open by name could meet another file.
  int fd = OpenNoFollow(path, O_RDWR | O_APPEND | O_CREAT, 0644);
  if (fd < 0) return false;
  // The last byte's check and the write are one step: another lane's append between them
  // would leave an empty line, or a line torn in two. flock holds against the other threads'
  // opens of the file as well as against other processes.
  int locked;
  while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  std::string bytes = line;
  struct stat st {};
  char last = '\n';
  if (fstat(fd, &st) == 0 && st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) != 1) last = '\n';
  if (last != '\n') bytes.insert(bytes.begin(), '\n');
  bool ok = WriteAllAndSync(fd, bytes);
  int error = errno;
  if (locked == 0) flock(fd, LOCK_UN);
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

void BoundAllocatorMemory() {
  // glibc gives each thread that allocates a pool of its own (up to eight per core), and
  // raises its threshold for mapping large blocks to the largest block freed, after which
  // an image's megabytes stay in the pool of the thread that read it. Two pools for the
  // whole process, and large blocks always mapped (a fixed threshold is never raised), so
  // they are unmapped when freed.
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
}

}  // namespace velmar
