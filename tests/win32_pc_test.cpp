// The Windows program as Windows meets it: its manifest, version information and icon, the
// driver installer started with rights (the planted DLL's test is in wine_test.cpp: Wine
// takes its DLL overrides from the Linux environment).
// Run under Wine (scripts/test.sh --windows); what only a real Windows shows is in the README.
#include <gtest/gtest.h>

#include <windows.h>
// windows.h first: the certificate store's header builds on its types.
#include <wincrypt.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/win32/trust.h"
#include "platform/os/win32/wide.h"
#include "platform/system.h"
#include "support/fixtures.h"

namespace velmar::test {
namespace {

namespace fs = std::filesystem;

std::string FromBuild(const std::string& name) { return JoinPath(BuildDir(), name); }

class LoaderResources : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExW(Widen(FromBuild("velmar-loader.exe")).c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_TRUE(module_) << FromBuild("velmar-loader.exe");
  }
  void TearDown() override {
    // gtest calls TearDown even when the assertion in SetUp failed, so the module can still be
    // null here.
    if (module_) FreeLibrary(module_);
  }
  std::string Resource(LPCWSTR type, int id) {
    HRSRC r = FindResourceW(module_, MAKEINTRESOURCEW(id), type);
    if (!r) return {};
    HGLOBAL g = LoadResource(module_, r);
    // Resource data has no closing zero, so the length must come from SizeofResource; a missing
    // resource has already come back as an empty string.
    return std::string(static_cast<const char*>(LockResource(g)), SizeofResource(module_, r));
  }
  HMODULE module_ = nullptr;
};

TEST_F(LoaderResources, ManifestAsksForTheCurrentControlsPerMonitorDpiAndNoElevation) {
  std::string m = Resource(RT_MANIFEST, 1);
  ASSERT_FALSE(m.empty()) << "no manifest";
  // The parts are compared as plain text: another attribute order or spacing in the manifest fails
  // here even if Windows reads it the same way.
  for (const char* part :
       {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"", "level=\"asInvoker\"",
        ">PerMonitorV2, PerMonitor</dpiAwareness>", ">true</longPathAware>",
        "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"})
    EXPECT_NE(m.find(part), std::string::npos) << part;
}

TEST_F(LoaderResources, VersionInformationNamesTheProductAndItsVersion) {
  std::wstring exe = Widen(FromBuild("velmar-loader.exe"));
  DWORD ignored = 0, size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, data.data()));
  // Looks up one string of the version block; a missing key gives an empty string, so the
  // comparison fails with a message instead of reading through null.
  auto value = [&data](const std::wstring& key) {
    wchar_t* v = nullptr;
    UINT n = 0;
    std::wstring path = L"\\StringFileInfo\\040904B0\\" + key;
    if (!VerQueryValueW(data.data(), path.c_str(), reinterpret_cast<void**>(&v), &n) || !v) return std::string();
    // The pointer leads into `data`, so the text is copied out while that buffer lives.
    return Narrow(std::wstring(v));
  };
  EXPECT_EQ(value(L"ProductName"), "Velmar-loader");
  EXPECT_EQ(value(L"ProductVersion"), VELMAR_VERSION);
  EXPECT_EQ(value(L"OriginalFilename"), "velmar-loader.exe");
  EXPECT_NE(value(L"FileDescription").find("firmware update"), std::string::npos);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT n = 0;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &n));
  int major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(VELMAR_VERSION, "%d.%d.%d", &major, &minor, &patch), 3);
  // Each half holds two 16-bit numbers: version 1.2.3 gives 0x00010002 here and 0x00030000 in the
  // lower half.
  EXPECT_EQ(fixed->dwProductVersionMS, static_cast<DWORD>(major << 16 | minor));
  EXPECT_EQ(fixed->dwProductVersionLS, static_cast<DWORD>(patch << 16));
}

TEST_F(LoaderResources, IconFromSixteenTo256Pixels) {
  for (int size : {16, 32, 48, 256}) {
    HANDLE icon = LoadImageW(module_, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0);
    EXPECT_TRUE(icon) << size;
    if (!icon) continue;
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(static_cast<HICON>(icon), &info));
    BITMAP bm{};
    GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, size);
    // GetIconInfo hands over copies of both bitmaps, which the caller must delete apart from the
    // icon.
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    DestroyIcon(static_cast<HICON>(icon));
  }
}

// scripts/build-windows.sh signs the stand-in with the certificate scripts/test.sh makes and
// keeps an unsigned copy; the tests trust that certificate as a maker's root, as a PC that
// installed the maker's chain would (once per Wine prefix; in the machine's store, which
// asks nobody).
void TrustTheTestRoot() {
  const std::string der = ReadFile(FromBuild("tests/signing-root.cer"));
  ASSERT_FALSE(der.empty()) << "no tests/signing-root.cer: scripts/test.sh --windows makes the test's certificate";
  HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  ASSERT_TRUE(root) << GetLastError();
  EXPECT_TRUE(CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                               static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING, nullptr))
      << GetLastError();
  CertCloseStore(root, 0);
}

// A copy of the stand-in as each case has it, in a DriverUSB folder of its own.
std::string Installer(const TempDir& dir, const std::string& from) {
  const std::string folder = dir / "DriverUSB";
  fs::create_directory(folder);
  fs::copy_file(FromBuild(from), folder + "\\DPInstx64.exe");
  return folder;
}

// The signature is checked before the installer runs with rights: unsigned, or altered
// after signing (one byte of its code changed), it is refused and never starts. (A root the
// PC does not trust is refused by Windows; Wine accepts any root: README, "Windows".)
struct Signing {
  const char* name;
  friend void PrintTo(const Signing& c, std::ostream* os) { *os << c.name; }
  const char* file;
  bool alter;
  long status;  // WinVerifyTrust's result
  const char* said;
};

class SignedInstaller : public ::testing::TestWithParam<Signing> {
 protected:
  void SetUp() override { TrustTheTestRoot(); }
};

TEST_P(SignedInstaller, OnlyASoundSignatureRunsWithRights) {
  const Signing& c = GetParam();
  TempDir dir;
  const std::string folder = Installer(dir, c.file);
  const std::string exe = folder + "\\DPInstx64.exe";
  if (c.alter) {
    std::string bytes = ReadFile(exe);
    ASSERT_GT(bytes.size(), 0x600u);
    bytes[0x500] = static_cast<char>(bytes[0x500] ^ 0x5A);  // inside the code, covered by the hash
    WriteFile(exe, bytes);
  }
  SignatureCheck check = CheckSignature(Widen(exe));
  EXPECT_EQ(check.status, c.status) << check.words;
  EXPECT_EQ(check.trusted, c.status == 0);
  EXPECT_NE(check.words.find(c.said), std::string::npos) << check.words;
  WriteFile(folder + "\\exit-code.txt", "00000001");
  SpawnRunner runner;
  ProgramOutcome r = runner.RunAsAdministrator(exe, {}, folder);
  EXPECT_EQ(r.ran, c.status == 0) << r.why;
  EXPECT_EQ(fs::exists(folder + "\\ran.txt"), c.status == 0);
  if (c.status != 0) {
    EXPECT_EQ(r.why.rfind(c.said, 0), 0u) << r.why;
    EXPECT_NE(r.why.find("only under its maker's valid signature"), std::string::npos) << r.why;
    EXPECT_FALSE(r.refused);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Driver, SignedInstaller,
    ::testing::Values(Signing{"Signed", "tests/velmar-stand-in-installer.exe", false, 0, "signature is trusted"},
                      Signing{"Unsigned", "tests/velmar-stand-in-installer-unsigned.exe", false,
                              static_cast<long>(0x800B0100L), "it is not signed"},
                      Signing{"AlteredAfterSigning", "tests/velmar-stand-in-installer.exe", true,
                              static_cast<long>(0x80096010L), "it was altered after it was signed"}),
    [](const auto& info) { return std::string(info.param.name); });

// SetDefaultDllDirectories is looked up at start: absent (an old Windows) or refused, the
// program's own late library is loaded from System32 by its full path, so that no file of
// its name beside the program is taken later.
BOOL WINAPI Takes(DWORD flags) { return flags == LOAD_LIBRARY_SEARCH_SYSTEM32; }
BOOL WINAPI Refuses(DWORD) {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

struct SearchCase {
  const char* name;
  friend void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }
  SetDefaultDllDirectoriesFn set;
  LibrarySearch expected;
};

class LibrarySearchLookup : public ::testing::TestWithParam<SearchCase> {};

TEST_P(LibrarySearchLookup, KeepsTheProgramFolderOutOfTheSearch) {
  EXPECT_EQ(RestrictLibrarySearchWith(GetParam().set), GetParam().expected);
  if (GetParam().expected != LibrarySearch::PreloadedFromSystem) return;
  HMODULE xml = GetModuleHandleW(L"xmllite.dll");
  ASSERT_TRUE(xml) << "xmllite.dll was not loaded ahead";
  wchar_t path[MAX_PATH], system[MAX_PATH];
  GetModuleFileNameW(xml, path, MAX_PATH);
  GetSystemDirectoryW(system, MAX_PATH);
  EXPECT_EQ(_wcsicmp(path, (std::wstring(system) + L"\\xmllite.dll").c_str()), 0) << Narrow(path);
}

INSTANTIATE_TEST_SUITE_P(Start, LibrarySearchLookup,
                         ::testing::Values(SearchCase{"Present", Takes, LibrarySearch::SystemOnly},
                                           SearchCase{"Absent", nullptr, LibrarySearch::PreloadedFromSystem},
                                           SearchCase{"Refused", Refuses, LibrarySearch::PreloadedFromSystem}),
                         [](const auto& info) { return std::string(info.param.name); });

// The installer's whole 32-bit exit code comes back, and it ran in the driver folder.
struct InstallerExit {
  const char* name;
  friend void PrintTo(const InstallerExit& c, std::ostream* os) { *os << c.name; }
  uint32_t code;
};

class StandInInstaller : public ::testing::TestWithParam<InstallerExit> {
 protected:
  void SetUp() override { TrustTheTestRoot(); }
};

TEST_P(StandInInstaller, RunsInItsFolderAndItsExitCodeComesBackWhole) {
  const uint32_t code = GetParam().code;
  TempDir dir;
  const std::string folder = dir / "DriverUSB";
  fs::create_directory(folder);
  fs::copy_file(FromBuild("tests/velmar-stand-in-installer.exe"), folder + "\\DPInstx64.exe");
  char hex[16];
  // Eight digits with leading zeros: 0x100 is written as "00000100".
  std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(code));
  WriteFile(folder + "\\exit-code.txt", hex);
  SpawnRunner runner;
  ProgramOutcome r = runner.RunAsAdministrator(JoinPath(folder, "DPInstx64.exe"), {}, folder);
  ASSERT_TRUE(r.ran) << r.why;
  EXPECT_FALSE(r.refused);
  EXPECT_EQ(r.status, code);
  std::string ran = ReadFile(folder + "\\ran.txt");
  // The line break belongs to the match, so a folder whose path merely begins with this one does
  // not pass.
  EXPECT_NE(ran.find("cwd=" + folder + "\n"), std::string::npos) << ran;
  EXPECT_NE(ran.find("args=0\n"), std::string::npos) << ran;
}

// The last code has its top bit set and would turn negative in a signed 32-bit number. The names
// become part of the test names, so they must differ and hold no spaces.
INSTANTIATE_TEST_SUITE_P(Driver, StandInInstaller,
                         ::testing::Values(InstallerExit{"OneInstalled", 0x00000001},
                                           InstallerExit{"StoreOnly", 0x00000100},
                                           InstallerExit{"RestartNeeded", 0x40000001},
                                           InstallerExit{"PackageFailed", 0x80010000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StandInInstallerMissing, DidNotRunAndSaysWhyInWords) {
  TempDir dir;
  SpawnRunner runner;
  // The folder is empty, so there is nothing to start; that must be told apart from a refusal.
  ProgramOutcome r = runner.RunAsAdministrator(dir / "DPInstx64.exe", {}, dir.path());
  EXPECT_FALSE(r.ran);
  EXPECT_FALSE(r.refused);
  EXPECT_FALSE(r.why.empty());
}

}  // namespace
}  // namespace velmar::test
