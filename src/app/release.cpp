/*
 * Decides which folders a start uses for its release, its panels and its settings. ChooseRelease
 * looks for the panels beside the program, then in the shared folder of an installed layout, which
 * also fixes the default release. The option overrides that default; without it, the settings file
 * may.
 */
#include "app/release.h"

#include "app/loader.h"

namespace velmar {
namespace {

// "/usr/bin" gives "/usr"; "/bin", or a name with no separator, gives "/".
std::string Parent(const std::string& dir) {
  const size_t slash = dir.find_last_of("/\\");
  return slash == std::string::npos || slash == 0 ? std::string("/") : dir.substr(0, slash);
}

bool IsAbsolute(const std::string& p) {
  return (!p.empty() && (p[0] == '/' || p[0] == '\\')) || (p.size() > 1 && p[1] == ':');
}

}  // namespace

ReleasePlace ChooseRelease(const std::string& programDir, const std::optional<std::string>& option, const std::string& home) {
  ReleasePlace place;
  place.dataDir = programDir;
  // The panels beside the program: the unpacked archive, or a build folder.
  const std::string shared = JoinPath(JoinPath(Parent(programDir), "share"), "velmar-loader");
  // Both tests count: with the panels in neither place, dataDir stays the program's folder and
  // installed stays false.
  if (!FileExists(JoinPath(programDir, "Velmar-loader-1.ui")) && FileExists(JoinPath(shared, "Velmar-loader-1.ui"))) {
    place.dataDir = shared;
    place.installed = true;
  }
  const std::string base = place.installed ? JoinPath(home.empty() ? CurrentDir() : home, "Velmar") : programDir;
  place.settingsPath = JoinPath(base, kSettingsFile);
  if (option) {
    place.release = AbsolutePath(*option);
    place.apart = true;
    // The settings file is not read here, though settingsPath is already filled in for the caller.
    return place;
  }
  place.release = base;
  place.apart = place.installed;
  std::string text;
  if (FileExists(place.settingsPath) && ReadFileBytes(place.settingsPath, &text))
    for (const auto& [key, value] : ParseSettings(text, nullptr))
      if (key == "release" && !value.empty()) {
        // A relative value is joined to base, the default folder, and not to the current
        // directory.
        place.release = IsAbsolute(value) ? value : JoinPath(base, value);
        place.apart = true;
      }
  return place;
}

}  // namespace velmar
