// A DLL named xmllite.dll for the Windows tests to plant beside the program: loaded, it
// leaves "planted-dll-loaded.txt" beside itself. Its reader fails, so a loader that took
// it could not read its panels either. Kernel32 only: it must load wherever it is put.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    wchar_t path[MAX_PATH + 32];
    DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
    while (n > 0 && path[n - 1] != L'\\' && path[n - 1] != L'/') --n;
    lstrcpyW(path + n, L"planted-dll-loaded.txt");
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  return TRUE;
}

extern "C" __declspec(dllexport) HRESULT WINAPI CreateXmlReader(const IID&, void**, void*) { return E_FAIL; }
