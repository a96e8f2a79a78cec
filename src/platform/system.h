// Files, folders, programs and the OS version: the host services the loader uses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <string>
#include <vector>

namespace velmar {

struct OsVersion {
  int major = 0;
  int minor = 0;
  // Only Windows needs the adapter's driver installed; elsewhere the OS brings it.
  bool windows = false;
};

struct FileDate {
  int year = 0, month = 0, day = 0;
};

std::string ProgramDir();  // folder of the running executable, no trailing separator
std::string ProgramPath();
std::string JoinPath(const std::string& a, const std::string& b);
std::string CurrentDir();
bool ChangeDir(const std::string& dir);
bool FileExists(const std::string& path);
// `why`, when given, receives the file and the system's reason when the copy fails.
bool CopyFileReplace(const std::string& from, const std::string& to, std::string* why = nullptr);
// The system's words for the last file operation of this thread that failed.
std::string LastFileError();
// Renames over an existing `to`.
bool RenameFile(const std::string& from, const std::string& to);
// A regular file itself, not a link to one (nor a folder or a device).
bool IsPlainFile(const std::string& path);
// Not DeleteFile: that name is a Win32 macro.
bool RemoveFile(const std::string& path);
bool GetFileDate(const std::string& path, FileDate* date);
// Writes beside the target and renames over it, so a crash keeps the old file whole. The
// file beside it is a new one, never one found there; a symbolic link in the target's place
// is replaced, not written through.
bool WriteFileAtomic(const std::string& path, const std::string& bytes);
// Appends `line` (ending in a line feed) to the file, created when missing, and flushes it
// to the disk before returning. A file whose last line was cut short (a crash) gets a line
// feed first, so the cut line never swallows this one. The line goes out in one write:
// several writers of one file do not interleave within a line. A symbolic link in the
// file's place is not followed: false.
bool AppendLine(const std::string& path, const std::string& line);
// The PC's name, as the network knows it; empty when the system does not say.
std::string PcName();
std::string Basename(const std::string& path);
// `path` as is when absolute, else taken from the current folder.
std::string AbsolutePath(const std::string& path);
// Paths are UTF-8 everywhere in the program; these open them as the OS names files.
// A mode that writes does not follow a symbolic link in the file's place: null.
std::FILE* OpenFile(const std::string& path, const char* mode);
bool ReadFileBytes(const std::string& path, std::string* bytes);
// Standard output for the terminal front end (UTF-8 text, shown right in a console too).
std::ostream& ConsoleOutput();
// Hands a document to the desktop's viewer; false when none took it.
bool OpenInDefaultViewer(const std::string& path);

// An exclusive hold on a folder while this object lives: two loaders started from one
// program folder would stage different firmware under the same file names.
class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock() { Release(); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // True when held. False when another process holds it, `holder` naming it, or when the
  // lock cannot be taken at all (another user's lock file, a link or a folder in its place,
  // a read-only folder), `why` naming the file and the system's reason: a lock not taken
  // keeps no other loader out.
  bool Acquire(const std::string& dir, std::string* holder, std::string* why);
  void Release();

 private:
  intptr_t handle_ = -1;
};

// Libraries the process loads by name come from the system only: on Windows the program's
// own folder (often Downloads) is searched first, so a DLL planted there would run inside
// the loader. Called first thing in main.
void RestrictLibrarySearch();

// Memory a thread freed goes back to the system: a station's lanes each read images of
// megabytes, and an allocator that keeps what each thread once held (one pool per thread,
// large blocks kept for reuse) costs every lane its largest image for the process's life.
// Called first thing in main.
void BoundAllocatorMemory();

// The running OS's version; on Windows the real one, not what compatibility mode reports.
OsVersion HostOsVersion();

// What became of a program started with administrator rights.
struct ProgramOutcome {
  bool ran = false;      // started and waited for
  uint32_t status = 0;   // its exit status, all 32 bits (installers use them all)
  bool refused = false;  // the user answered No to the administrator prompt
  std::string why;       // the system's words when it did not run
};

// Starts a program directly (no shell), waits, returns its exit status as a signed
// 32-bit number; -1 when it cannot be started.
class ProgramRunner {
 public:
  virtual ~ProgramRunner() = default;
  virtual int Run(const std::string& program, const std::vector<std::string>& args) = 0;
  // A program that needs administrator rights, started in `folder`: Windows asks the user
  // (its UAC prompt), and the window stays drawn while it runs. Elsewhere a plain Run.
  virtual ProgramOutcome RunAsAdministrator(const std::string& program, const std::vector<std::string>& args,
                                            const std::string& folder);
};

class SpawnRunner : public ProgramRunner {
 public:
  int Run(const std::string& program, const std::vector<std::string>& args) override;
  ProgramOutcome RunAsAdministrator(const std::string& program, const std::vector<std::string>& args,
                                    const std::string& folder) override;
};

}  // namespace velmar
