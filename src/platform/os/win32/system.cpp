// Files, folders, programs, the OS version and the console on Windows.
#include <windows.h>
// windows.h first: the shell header builds on its types.
#include <shellapi.h>
#include <softpub.h>
#include <wintrust.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>
#include <streambuf>
#include <string>

#include "platform/os/win32/trust.h"
#include "platform/os/win32/wide.h"
#include "platform/system.h"

namespace velmar {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The reason of the last file operation of this thread that failed, in the system's words.
thread_local std::string t_fileError;

bool SetFileError(DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring words = n ? std::wstring(text, n) : L"error " + std::to_wstring(code);
  if (text) LocalFree(text);
  while (!words.empty() && (words.back() == L'\r' || words.back() == L'\n' || words.back() == L' ')) words.pop_back();
  t_fileError = Narrow(words);
  return false;
}

size_t LastSeparator(const std::string& path) { return path.find_last_of("\\/"); }

// Every file the loader writes is opened as itself: a reparse point (a symbolic link, a
// junction) in its place is not followed. In a folder other users may write, a planted link
// would have the loader write the file it points at. Never truncates: a caller that wants
// an empty file empties it once it knows it is a plain one. Not inheritable.
HANDLE OpenNoFollow(const std::wstring& file, DWORD access, DWORD share, DWORD disposition) {
  // Reading its attributes is asked for: a handle for writing only may not read them.
  HANDLE h = CreateFileW(file.c_str(), access | FILE_READ_ATTRIBUTES, share, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  BY_HANDLE_FILE_INFORMATION info{};
  DWORD error = 0;
  if (!GetFileInformationByHandle(h, &info))
    error = GetLastError();
  else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    error = 681;  // ERROR_STOPPED_ON_SYMLINK
  if (error) {
    CloseHandle(h);
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

// One argument as CreateProcess's parser (CommandLineToArgvW's rules) reads it back.
std::wstring Quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (size_t i = 0;; ++i) {
    size_t slashes = 0;
    while (i < arg.size() && arg[i] == L'\\') ++i, ++slashes;
    if (i == arg.size()) {
      out.append(slashes * 2, L'\\');  // before the closing quote
      break;
    }
    if (arg[i] == L'"') {
      out.append(slashes * 2 + 1, L'\\');
      out += L'"';
    } else {
      out.append(slashes, L'\\');
      out += arg[i];
    }
  }
  return out + L"\"";
}

// UTF-8 text to the console as UTF-16, so the catalogue's accents show whatever the code
// page; to a pipe or file as the UTF-8 bytes themselves.
class ConsoleBuf : public std::streambuf {
 public:
  ConsoleBuf() : out_(GetStdHandle(STD_OUTPUT_HANDLE)) {
    DWORD mode = 0;
    console_ = out_ != INVALID_HANDLE_VALUE && GetConsoleMode(out_, &mode);
  }

 protected:
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) pending_ += static_cast<char>(c);
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, static_cast<size_t>(n));
    return n;
  }
  int sync() override {
    // A character cut between two writes waits for its last bytes.
    size_t whole = pending_.size();
    for (size_t back = 1; back <= 3 && back <= pending_.size(); ++back) {
      unsigned char b = static_cast<unsigned char>(pending_[pending_.size() - back]);
      if ((b & 0xC0) == 0x80) continue;
      size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      if (need > back) whole = pending_.size() - back;
      break;
    }
    std::string text = pending_.substr(0, whole);
    pending_.erase(0, whole);
    if (text.empty()) return 0;
    if (console_) {
      std::wstring w = Widen(text);
      DWORD n = 0;
      return WriteConsoleW(out_, w.data(), static_cast<DWORD>(w.size()), &n, nullptr) ? 0 : -1;
    }
    DWORD n = 0;
    return WriteFile(out_, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) ? 0 : -1;
  }

 private:
  HANDLE out_;
  bool console_ = false;
  std::string pending_;
};

}  // namespace

std::string ProgramPath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return Narrow(buf.substr(0, n));
    buf.resize(buf.size() * 2);
  }
}

std::string ProgramDir() {
  std::string p = ProgramPath();
  size_t at = LastSeparator(p);
  return at == std::string::npos ? std::string(".") : p.substr(0, at);
}

std::string JoinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  return IsSeparator(a.back()) ? a + b : a + "\\" + b;
}

std::string Basename(const std::string& path) {
  size_t at = LastSeparator(path);
  return at == std::string::npos ? path : path.substr(at + 1);
}

std::string AbsolutePath(const std::string& path) {
  std::wstring w = Widen(path);
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  return Narrow(full.substr(0, n));
}

std::string CurrentDir() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return {};
  std::wstring buf(n, L'\0');
  n = GetCurrentDirectoryW(n, buf.data());
  return Narrow(buf.substr(0, n));
}

bool ChangeDir(const std::string& dir) { return SetCurrentDirectoryW(Widen(dir).c_str()) != 0; }

bool FileExists(const std::string& path) {
  DWORD a = GetFileAttributesW(Widen(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool RemoveFile(const std::string& path) { return DeleteFileW(Widen(path).c_str()) != 0; }

bool GetFileDate(const std::string& path, FileDate* date) {
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &a)) return false;
  SYSTEMTIME utc{}, local{};
  if (!FileTimeToSystemTime(&a.ftLastWriteTime, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
    return false;
  date->year = local.wYear;
  date->month = local.wMonth;
  date->day = local.wDay;
  return true;
}

bool WriteFileAtomic(const std::string& path, const std::string& bytes) {
  // A name of this write's own: two loaders may write the same file at once.
  // Created new, never opened as found: a name another user guessed and planted is passed over.
  static std::atomic<unsigned> writes{0};
  std::wstring target = Widen(path), tmp;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int tries = 0; h == INVALID_HANDLE_VALUE && tries < 100; ++tries) {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    char unguessable[16];
    std::snprintf(unguessable, sizeof unguessable, "%08x",
                  static_cast<unsigned>(std::random_device{}() ^ static_cast<unsigned>(now.QuadPart)));
    tmp = Widen(path + ".tmp" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(writes++) + "-" + unguessable);
    h = OpenNoFollow(tmp, GENERIC_WRITE, 0, CREATE_NEW);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
      break;
  }
  if (h == INVALID_HANDLE_VALUE) return SetFileError(GetLastError());
  DWORD n = 0;
  bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n == bytes.size();
  DWORD error = ok ? 0 : GetLastError();
  ok = FlushFileBuffers(h) && ok;
  if (!ok && !error) error = GetLastError();
  ok = CloseHandle(h) && ok;
  if (ok && !MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    error = GetLastError();
  }
  if (!ok) {
    DeleteFileW(tmp.c_str());
    return SetFileError(error ? error : ERROR_WRITE_FAULT);
  }
  return true;
}

bool AppendLine(const std::string& path, const std::string& line) {
  HANDLE h = OpenNoFollow(Widen(path), FILE_APPEND_DATA | FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return SetFileError(GetLastError());
  // The last byte's check and the write are one step under a lock, across threads and
  // processes. The lock lies far past any ledger's end: a range lock on Windows is mandatory,
  // and one over the file's bytes would stop its readers.
  OVERLAPPED lockAt{};
  lockAt.OffsetHigh = 0x7FFFFFFF;
  const bool locked = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lockAt);
  std::string bytes = line;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(h, &size) && size.QuadPart > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>((size.QuadPart - 1) & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
    char last = '\n';
    DWORD n = 0;
    if (ReadFile(h, &last, 1, &n, &at) && n == 1 && last != '\n') bytes.insert(bytes.begin(), '\n');
  }
  DWORD n = 0;
  bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n == bytes.size();
  DWORD error = ok ? 0 : GetLastError();
  ok = FlushFileBuffers(h) && ok;
  if (!ok && !error) error = GetLastError();
  if (locked) UnlockFileEx(h, 0, 1, 0, &lockAt);
  CloseHandle(h);
  return ok ? true : SetFileError(error ? error : ERROR_WRITE_FAULT);
}

std::string PcName() {
  wchar_t name[256] = {};
  DWORD size = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return "";
  return Narrow(name);
}

std::string LastFileError() { return t_fileError; }

bool RenameFile(const std::string& from, const std::string& to) {
  if (MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  return SetFileError(GetLastError());
}

bool IsPlainFile(const std::string& path) {
  DWORD a = GetFileAttributesW(Widen(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
  const std::string m = mode;
  const bool plus = m.find('+') != std::string::npos;
  const char kind = m.empty() ? 'r' : m[0];
  if (kind != 'w' && kind != 'a' && !plus) {  // reading only: a link is no harm
    std::FILE* f = _wfopen(Widen(path).c_str(), Widen(mode).c_str());
    if (!f) t_fileError = std::strerror(errno);
    return f;
  }
  // Shared as _wfopen shares: others may read and write while it is open.
  HANDLE h = OpenNoFollow(Widen(path), GENERIC_WRITE | (plus ? GENERIC_READ : 0), FILE_SHARE_READ | FILE_SHARE_WRITE,
                          kind == 'r' ? OPEN_EXISTING : OPEN_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) {
    SetFileError(GetLastError());
    return nullptr;
  }
  if (kind == 'w' && !SetEndOfFile(h)) {  // at its start once opened: emptied
    SetFileError(GetLastError());
    CloseHandle(h);
    return nullptr;
  }
  int flags = (m.find('b') != std::string::npos ? _O_BINARY : _O_TEXT) | (kind == 'a' ? _O_APPEND : 0);
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
  if (fd < 0) {
    t_fileError = std::strerror(errno);
    CloseHandle(h);
    return nullptr;
  }
  std::FILE* f = _wfdopen(fd, Widen(mode).c_str());
  if (!f) {
    t_fileError = std::strerror(errno);
    _close(fd);  // closes the handle too
  }
  return f;
}

std::ostream& ConsoleOutput() {
  static ConsoleBuf buf;
  static std::ostream out(&buf);
  return out;
}

bool OpenInDefaultViewer(const std::string& path) {
  // ShellExecute returns a value above 32 when a program took the document.
  auto r = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", Widen(AbsolutePath(path)).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return r > 32;
}

bool FolderLock::Acquire(const std::string& dir, std::string* holder, std::string* why) {
  Release();
  std::wstring file = Widen(JoinPath(dir, "Velmar-loader.lock"));
  // Others may read the holder's number, none may write: a second loader's open fails.
  // Not inheritable, so the programs the loader starts do not keep the hold.
  HANDLE h = OpenNoFollow(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) {
    if (GetLastError() != ERROR_SHARING_VIOLATION) {
      // Another user's lock, a link or a folder in its place, a read-only folder: a lock
      // not taken keeps no other loader out.
      SetFileError(GetLastError());
      *why = Narrow(file) + ": " + t_fileError;
      return false;
    }
    std::string who;
    HANDLE r = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (r != INVALID_HANDLE_VALUE) {
      char pid[32] = {};
      DWORD n = 0;
      if (ReadFile(r, pid, sizeof pid - 1, &n, nullptr)) who.assign(pid, n);
      CloseHandle(r);
    }
    while (!who.empty() && (who.back() == '\n' || who.back() == '\r')) who.pop_back();
    *holder = who.empty() ? std::string("another process") : "process " + who;
    return false;
  }
  std::string pid = std::to_string(GetCurrentProcessId()) + "\r\n";
  DWORD n = 0;
  // The hold is what counts; the number only helps a second loader's message.
  if (SetEndOfFile(h)) WriteFile(h, pid.data(), static_cast<DWORD>(pid.size()), &n, nullptr);
  handle_ = reinterpret_cast<intptr_t>(h);
  return true;
}

void FolderLock::Release() {
  if (handle_ == -1) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

OsVersion HostOsVersion() {
  // GetVersionEx answers what the manifest asks for; RtlGetVersion answers the truth.
  OsVersion v;
  v.windows = true;
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto get = ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                   : nullptr;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (get && get(&info) == 0) {
    v.major = static_cast<int>(info.dwMajorVersion);
    v.minor = static_cast<int>(info.dwMinorVersion);
  }
  return v;
}

int SpawnRunner::Run(const std::string& program, const std::vector<std::string>& args) {
  std::wstring app = Widen(program);
  std::wstring line = Quote(app);
  for (const std::string& a : args) line += L" " + Quote(Widen(a));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  bool ok = GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  // Installers report in the whole 32 bits; negative numbers are theirs too.
  return ok ? static_cast<int>(static_cast<int32_t>(code)) : -1;
}

SignatureCheck CheckSignature(const std::wstring& file) {
  WINTRUST_FILE_INFO fileInfo{};
  fileInfo.cbStruct = sizeof fileInfo;
  fileInfo.pcwszFilePath = file.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &fileInfo;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  SignatureCheck c;
  c.status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  c.trusted = c.status == ERROR_SUCCESS;
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(c.status));
  const char* meaning = nullptr;
  switch (static_cast<unsigned long>(c.status)) {
    case 0: meaning = "signed, and the signature is trusted"; break;
    case 0x800B0100UL: meaning = "it is not signed"; break;                                   // TRUST_E_NOSIGNATURE
    case 0x80096010UL: meaning = "it was altered after it was signed"; break;                  // TRUST_E_BAD_DIGEST
    case 0x800B0109UL: meaning = "its signer's certificate chain ends in a root this PC does not trust"; break;
    case 0x800B0101UL: meaning = "its signer's certificate has expired"; break;                // CERT_E_EXPIRED
    case 0x800B0004UL: meaning = "its signature is not trusted on this PC"; break;             // TRUST_E_SUBJECT_NOT_TRUSTED
    case 0x800B010CUL: meaning = "its signer's certificate was revoked"; break;                // CERT_E_REVOKED
    default: break;
  }
  if (meaning) {
    c.words = std::string(meaning) + " (WinVerifyTrust " + hex + ")";
  } else {
    SetFileError(static_cast<DWORD>(c.status));
    c.words = "its signature was not accepted (WinVerifyTrust " + std::string(hex) + ": " + LastFileError() + ")";
  }
  return c;
}

ProgramOutcome SpawnRunner::RunAsAdministrator(const std::string& program, const std::vector<std::string>& args,
                                               const std::string& folder) {
  ProgramOutcome out;
  std::wstring file = Widen(program), dir = Widen(folder), params;
  // Administrator rights go only to a program whose maker's signature holds: a DriverUSB
  // folder that was altered or filled by someone else would otherwise run as administrator.
  if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
    SetFileError(GetLastError());
    out.why = LastFileError();
    return out;
  }
  SignatureCheck trust = CheckSignature(file);
  if (!trust.trusted) {
    out.why = trust.words +
              "; a program runs with administrator rights only under its maker's valid signature. Take the "
              "DriverUSB folder again from the release as its maker delivered it";
    return out;
  }
  for (const std::string& a : args) params += (params.empty() ? L"" : L" ") + Quote(Widen(a));
  // CreateProcess cannot raise rights (it fails with ERROR_ELEVATION_REQUIRED): the shell's
  // "runas" verb shows the UAC prompt, and starts the program plainly when it needs none.
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = params.empty() ? nullptr : params.c_str();
  info.lpDirectory = dir.empty() ? nullptr : dir.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info) || !info.hProcess) {
    DWORD e = GetLastError();
    out.refused = e == ERROR_CANCELLED;
    SetFileError(e);
    out.why = out.refused ? "the administrator prompt was answered No" : LastFileError();
    return out;
  }
  // Paint and sent messages only: the window is drawn and answers, but no click reaches
  // a button before the start-up is over.
  for (;;) {
    DWORD r = MsgWaitForMultipleObjects(1, &info.hProcess, FALSE, INFINITE, QS_PAINT | QS_SENDMESSAGE);
    if (r != WAIT_OBJECT_0 + 1) break;
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT | PM_QS_SENDMESSAGE)) DispatchMessageW(&m);
  }
  DWORD code = 0;
  out.ran = GetExitCodeProcess(info.hProcess, &code) != 0;
  out.status = code;
  if (!out.ran) {
    SetFileError(GetLastError());
    out.why = LastFileError();
  }
  CloseHandle(info.hProcess);
  return out;
}

HMODULE LoadSystemLibrary(const wchar_t* name) {
  wchar_t system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  std::wstring path = std::wstring(system, n) + L"\\" + name;
  // Libraries it imports come from System32 too, not from the program's folder.
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

LibrarySearch RestrictLibrarySearchWith(SetDefaultDllDirectoriesFn set) {
  SetDllDirectoryW(L"");  // the current folder out
  if (set && set(LOAD_LIBRARY_SEARCH_SYSTEM32)) return LibrarySearch::SystemOnly;
  // The program's folder is searched first and cannot be taken out: the libraries the
  // program itself loads later by name are loaded now from System32, and a later load by
  // name finds the loaded one before any search.
  for (const wchar_t* late : {L"xmllite.dll"}) LoadSystemLibrary(late);
  return LibrarySearch::PreloadedFromSystem;
}

void RestrictLibrarySearch() {
  // Neither the program's folder nor the current one; the loader and the libraries it
  // imports at start are not concerned (the manifest names Common Controls).
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto set = kernel ? reinterpret_cast<SetDefaultDllDirectoriesFn>(
                          reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")))
                    : nullptr;
  RestrictLibrarySearchWith(set);
}

// The Windows heap returns large blocks to the system when they are freed.
void BoundAllocatorMemory() {}

}  // namespace velmar
