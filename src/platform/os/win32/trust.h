// Windows only: where libraries come from, and whose signature a program run with
// administrator rights must carry. Declared for the Windows tests (tests/win32_pc_test.cpp).
#pragma once

#include <windows.h>

#include <string>

namespace velmar {

// SetDefaultDllDirectories, looked up at run time: a Windows 7 or Vista without the update
// that brought it (KB2533623) would refuse to start a program that imports it.
using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

enum class LibrarySearch {
  SystemOnly,            // SetDefaultDllDirectories took: every later load by name is from System32
  PreloadedFromSystem,   // absent or refused: the program's own late libraries were loaded from
                         // System32 by full path, so a load by name finds them already loaded
};

// `set` is the looked-up function, or null. The current folder leaves the search either way.
LibrarySearch RestrictLibrarySearchWith(SetDefaultDllDirectoriesFn set);

// A system library by its full path in System32: never a file of that name elsewhere.
HMODULE LoadSystemLibrary(const wchar_t* name);

// The Authenticode signature of a file, checked by WinVerifyTrust (no UI, no revocation
// look-up: a bench PC is often offline, and a look-up that cannot be made would refuse).
struct SignatureCheck {
  bool trusted = false;
  long status = 0;    // WinVerifyTrust's result: 0, or TRUST_E_NOSIGNATURE, TRUST_E_BAD_DIGEST, ...
  std::string words;  // what that result means, said plainly
};
SignatureCheck CheckSignature(const std::wstring& file);

}  // namespace velmar
