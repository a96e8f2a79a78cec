// Stands in for the driver installer in the Windows tests: notes where and how it ran in
// "ran.txt" beside itself, and exits with the code "exit-code.txt" there gives (hex).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dir(self, n);
  dir.resize(dir.find_last_of(L"\\/"));
  unsigned long code = 0;
  if (FILE* f = _wfopen((dir + L"\\exit-code.txt").c_str(), L"r")) {
    char buf[32] = {};
    if (std::fgets(buf, sizeof buf, f)) code = std::strtoul(buf, nullptr, 16);
    std::fclose(f);
  }
  if (FILE* f = _wfopen((dir + L"\\ran.txt").c_str(), L"wb")) {
    wchar_t cwd[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, cwd);
    std::fprintf(f, "cwd=%ls\nargs=%d\n", cwd, argc - 1);
    for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
    std::fclose(f);
  }
  return static_cast<int>(code);
}
