// "Velmar-loader.ini": 14 positional lines, then the number table.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "app/loader.h"

namespace velmar {
namespace {

std::string IniPath(const Loader& L) { return JoinPath(L.st.ui.RepBuff, "Velmar-loader.ini"); }

bool ReadLines(const std::string& path, std::vector<std::string>* lines) {
  std::string bytes;
  if (!ReadFileBytes(path, &bytes)) return false;
  std::istringstream in(bytes);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines->push_back(line);
  }
  return true;
}

// Leading integer of `s` from `*pos` on, after blanks, in `base`; advances *pos.
bool ParseInt(const std::string& s, size_t* pos, int base, int* out) {
  size_t i = *pos;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  long long v = 0;
  size_t start = i;
  for (; i < s.size(); ++i) {
    int d;
    char c = s[i];
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    v = v * base + d;
    if (v > 0xFFFFFFFFLL) v = 0xFFFFFFFFLL;
  }
  if (i == start) return false;
  *out = static_cast<int>(static_cast<uint32_t>(neg ? -v : v));
  *pos = i;
  return true;
}

bool ParseLine(const std::vector<std::string>& lines, size_t index, int* out) {
  if (index >= lines.size()) return false;
  size_t pos = 0;
  return ParseInt(lines[index], &pos, 10, out);
}

// The ini's positional fields; false when there is no ini (the defaults are set then).
bool ReadIniFields(const std::string& path, Settings& cfg) {
  std::vector<std::string> lines;
  cfg.iniLines.clear();
  cfg.iniUnreadFrom = -1;
  if (!ReadLines(path, &lines)) {
    cfg.FirstInstall = 0;
    cfg.ProgData = 0;
    cfg.ProgAppli = 1;
    cfg.ProgM16C = 1;
    cfg.ProgR8C = 0;
    cfg.ProgBoot = 0;
    cfg.langue = 1;
    cfg.CV6 = kCV6Default;
    cfg.CV7 = kCV7Default;
    return false;
  }
  // Positional: each field is read in turn; the first unreadable one stops the reading.
  int* fields[] = {&cfg.FirstInstall, nullptr, &cfg.ProgData, &cfg.ProgAppli, &cfg.ProgM16C,
                   &cfg.ProgR8C, nullptr, &cfg.langue, nullptr, &cfg.versR8C, nullptr, &cfg.CV6, &cfg.CV7};
  cfg.iniLines = lines;
  for (size_t i = 0; i < 13; ++i) {
    if (!fields[i]) continue;
    bool read;
    if (i == 9) {  // "<decimal> <hex>": the hexadecimal field is read last and counts
      size_t pos = 0;
      read = i < lines.size() && ParseInt(lines[i], &pos, 10, &cfg.versR8C) && ParseInt(lines[i], &pos, 16, &cfg.versR8C);
    } else {
      read = ParseLine(lines, i, fields[i]);
    }
    if (!read) {
      cfg.iniUnreadFrom = static_cast<int>(i);
      break;
    }
  }
  if (cfg.CV6 == 0) cfg.CV6 = kCV6Default;
  if (cfg.CV7 == 0) cfg.CV7 = kCV7Default;
  return true;
}

}  // namespace

int IniLanguage(const std::string& programDir) {
  Settings cfg;
  ReadIniFields(JoinPath(programDir, "Velmar-loader.ini"), cfg);
  return ShownLanguage(cfg.langue);
}

void ReadConfig(Loader& L) {
  LoaderState& s = L.st;
  if (!ReadIniFields(IniPath(L), s.cfg)) return;
  Lect_tab_num(L);
  if (s.cfg.ProgData == 2 && s.cfg.ProgAppli == 4 && s.cfg.ProgM16C == 6 && s.cfg.ProgR8C == 8) {
    s.cfg.ProgData = s.cfg.ProgAppli = s.cfg.ProgM16C = s.cfg.ProgR8C = 0;
    s.cfg.ProgBoot = 1;
  } else {
    s.cfg.ProgAppli = 1;
    s.cfg.ProgM16C = 1;
    s.cfg.ProgBoot = 0;
  }
}

void Lect_tab_num(Loader& L) {
  std::vector<std::string> lines;
  if (!ReadLines(IniPath(L), &lines)) return;
  if (lines.size() < 14 || lines[13].compare(0, 3, "***") != 0) return;
  int n = 0;
  for (size_t i = 14; i < lines.size() && n < kTabNumMax; ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    if (!std::isdigit(static_cast<unsigned char>(line[0]))) break;
    // Entries are signed 32-bit and the line starts with a digit: a larger number is
    // held as the largest entry, so what shutdown writes reads back the same.
    size_t pos = 0;
    int v = 0;
    ParseInt(line, &pos, 10, &v);
    L.st.cfg.tab_num[n] = static_cast<uint32_t>(v) > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : v;
    ++n;
  }
  L.st.cfg.length_tab = n;
}

std::string Ecrire_tab_num(const Loader& L) {
  std::string out;
  if (L.st.cfg.length_tab <= 0) return out;
  for (int i = 0; i < L.st.cfg.length_tab && i < kTabNumMax; ++i) out += std::to_string(L.st.cfg.tab_num[i]) + "\r\n";
  out += "*****\r\n";
  return out;
}

bool WriteConfig(Loader& L) {
  LoaderState& s = L.st;
  // The bootloader selection is consumed once the partition was written whole (or never
  // erased): an instrument left with an erased one needs the bootloader run again, and a
  // normal update's instruction to restart it would brick it.
  const bool keepBoot = s.cfg.bootloaderLeftErased;
  const bool bootConsumed = s.cfg.ProgBoot != 0 && !keepBoot;
  if (s.cfg.ProgBoot && !keepBoot) s.cfg.ProgData = s.cfg.ProgAppli = s.cfg.ProgM16C = s.cfg.ProgR8C = 1;
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(s.cfg.versR8C));
  std::vector<std::string> out = {"0", "*", keepBoot ? "2" : std::to_string(s.cfg.ProgData),
                                  keepBoot ? "4" : std::to_string(s.cfg.ProgAppli),
                                  keepBoot ? "6" : std::to_string(s.cfg.ProgM16C),
                                  keepBoot ? "8" : std::to_string(s.cfg.ProgR8C), "*",
                                  std::to_string(s.cfg.langue), "*", std::to_string(s.cfg.versR8C) + ' ' + hex, "*",
                                  std::to_string(s.cfg.CV6), std::to_string(s.cfg.CV7), "***"};
  // Fields that were never read go back as they were: writing the defaults that stood in
  // for them would lose the release's checksums and R8C version for every later update.
  // Shutdown's own fields are written all the same: FirstInstall back to 0, the language
  // chosen, the bootloader selection consumed.
  std::string table = Ecrire_tab_num(L);
  if (s.cfg.iniUnreadFrom >= 0) {
    for (size_t i = static_cast<size_t>(s.cfg.iniUnreadFrom); i < 13 && i < s.cfg.iniLines.size(); ++i) {
      if (i == 0 || i == 7 || ((bootConsumed || keepBoot) && i >= 2 && i <= 5)) continue;
      out[i] = s.cfg.iniLines[i];
    }
    // A table that was not read stays as it was, with the line before it: a "***" written
    // in its place would turn lines that were no table into one at the next start.
    if (s.cfg.length_tab == 0 && s.cfg.iniLines.size() > 13) {
      out[13] = s.cfg.iniLines[13];
      for (size_t i = 14; i < s.cfg.iniLines.size(); ++i) table += s.cfg.iniLines[i] + "\r\n";
    }
  }
  std::string text;
  for (const std::string& line : out) text += line + "\r\n";
  // One atomic replace: a crash or a full disk leaves the previous file whole.
  return WriteFileAtomic(IniPath(L), text + table);
}

void ReadIdCodes(Loader& L) {
  // "Velmar-loader.idcodes": two lines of seven hex bytes (M16C, then R8C). A file that
  // exists was meant to be used: unless it reads whole, no update starts, since the chips
  // would get a code nobody chose. Without the file the codes stay 0xFF.
  L.idCodesProblem.clear();
  L.st.cfg.idCodesApplied = false;
  const std::string path = JoinPath(L.st.ui.RepBuff, "Velmar-loader.idcodes");
  if (!FileExists(path)) return;
  std::vector<std::string> lines;
  if (!ReadLines(path, &lines)) {
    L.idCodesProblem = path + ": cannot be read: " + LastFileError();
    return;
  }
  auto blank = [](const std::string& l) { return l.find_first_not_of(" \t") == std::string::npos; };
  while (!lines.empty() && blank(lines.back())) lines.pop_back();
  if (lines.size() != 2) {
    L.idCodesProblem = path + ": " + std::to_string(lines.size()) +
                       " lines; two lines of seven hex bytes are expected (M16C, then R8C)";
    return;
  }
  IdCode codes[2];
  for (size_t k = 0; k < 2; ++k) {
    std::string what;
    if (!ParseIdCode(lines[k], &codes[k], &what)) {
      L.idCodesProblem = path + ": line " + std::to_string(k + 1) + ": " + what;
      return;
    }
  }
  L.st.cfg.IdCodeM16C = codes[0];
  L.st.cfg.IdCodeR8C = codes[1];
  L.st.cfg.idCodesApplied = true;
}

bool ParseIdCode(const std::string& line, IdCode* code, std::string* what) {
  std::vector<std::string> words;
  for (size_t at = 0; at < line.size();) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos) break;
    size_t end = line.find_first_of(" \t", at);
    if (end == std::string::npos) end = line.size();
    words.push_back(line.substr(at, end - at));
    at = end;
  }
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    bool hex = !w.empty() && w.size() <= 2 && w.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    if (!hex) {
      *what = "\"" + w.substr(0, 20) + "\" is not a byte in hex (one or two hex digits, no prefix)";
      return false;
    }
    if (i < 7) (*code)[i] = static_cast<uint8_t>(std::stoi(w, nullptr, 16));
  }
  if (words.size() != 7) {
    *what = std::to_string(words.size()) + " bytes; seven are expected";
    return false;
  }
  return true;
}

}  // namespace velmar

namespace velmar {

std::vector<std::pair<std::string, std::string>> ParseSettings(const std::string& text, std::vector<std::string>* bad) {
  auto trim = [](std::string s) {
    const char* blanks = " \t\r";
    s.erase(0, s.find_first_not_of(blanks));
    s.erase(s.find_last_not_of(blanks) + 1);
    return s;
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::string l = trim(line.substr(0, line.find('#')));
    if (l.empty()) continue;
    const size_t eq = l.find('=');
    if (eq == std::string::npos || trim(l.substr(0, eq)).empty()) {
      if (bad) bad->push_back(trim(line));
      continue;
    }
    pairs.emplace_back(trim(l.substr(0, eq)), trim(l.substr(eq + 1)));
  }
  return pairs;
}

void ReadSettings(Loader& L) {
  L.pacing = Pacing::Fixed;
  std::string text;
  const std::string path = JoinPath(L.st.ui.RepBuff, kSettingsFile);
  const bool haveFile = FileExists(path) && ReadFileBytes(path, &text);
  std::vector<std::string> bad;
  std::optional<Pacing> fromFile;
  std::optional<std::string> ledgerDb;
  for (const auto& [key, value] : haveFile ? ParseSettings(text, &bad) : decltype(ParseSettings(text, &bad)){}) {
    if (key == "ledger_db") ledgerDb = value;
    if (key == "pacing" && (value == "fixed" || value == "status"))
      fromFile = value == "status" ? Pacing::Status : Pacing::Fixed;
    else if (key == "pacing")
      bad.push_back(key + " = " + value + " (\"fixed\" or \"status\")");
    // Other keys belong to other parts of the loader, or to a later version: left alone.
  }
  for (const std::string& b : bad) {
    std::string said = "velmar-loader: " + path + ": not understood, left out: " + b + "\n";
    L.Status(said);
    L.log.Write(said);
  }
  // The command line decides over the file: it is what the technician typed for this start.
  L.pacing = L.pacingGiven.value_or(fromFile.value_or(Pacing::Fixed));
  const CentralSetting central = ChooseCentral(L.ledgerDbGiven, std::getenv("VELMAR_LEDGER_DB"), ledgerDb, path);
  L.centralConnection = central.connection;
  if (!central.error.empty()) {
    // Refused, not used: the runs stay in the local ledger until it is mended.
    std::string said = "velmar-loader: " + central.error + "\n";
    L.Status(said);
    L.log.Write(said);
  }
}

}  // namespace velmar
