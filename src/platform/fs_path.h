// std::filesystem paths from and to the program's UTF-8 strings: on Windows a narrow
// string would be read in the ANSI code page.
#pragma once

#include <filesystem>
#include <string>

namespace velmar {

inline std::filesystem::path FsPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string Utf8(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace velmar
