// Where the loader finds the release it sends (the ini, the ID codes, version/, DriverUSB/,
// the settings) and its own files (the panels, the help), which an installed program keeps
// apart: its release cannot sit beside a program under /usr/bin.
#pragma once

#include <optional>
#include <string>

namespace velmar {

struct ReleasePlace {
  std::string release;  // the release folder: also the folder lock, the staging, the erasures record
  std::string dataDir;  // the panel files and the help document
  bool installed = false;  // the program's own files are in <prefix>/share/velmar-loader
  // The settings file that may name the release ("release = DIR"), read unless --release
  // names one: in the program's folder, or the installed program's <home>/Velmar.
  std::string settingsPath;
  // Not the program's own folder: when it holds no ini the loader says where it looked.
  bool apart = false;
};

// `programDir` is the running program's folder, `option` --release's folder, `home` the
// user's home folder (the installed program's default release is <home>/Velmar). Without
// --release, the settings file of the default release folder may name another one, taken
// from that folder when relative; it is followed once, not from the folder it names.
ReleasePlace ChooseRelease(const std::string& programDir, const std::optional<std::string>& option, const std::string& home);

}  // namespace velmar
