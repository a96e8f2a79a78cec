/*
 * Turns the instrument's raw bytes into text and searches it. The bytes first become a string,
 * through DropNuls or AsCString, and FindNoCase, which SaysOk builds on, then looks through it. An
 * empty needle matches at `from` as long as that lies within the text.
 */
#include "link/text.h"

#include <cctype>
#include <cstdlib>

namespace velmar {

size_t FindNoCase(const std::string& hay, const std::string& needle, size_t from) {
  if (needle.empty()) return from <= hay.size() ? from : std::string::npos;
  for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() &&
           std::tolower(static_cast<unsigned char>(hay[i + k])) ==
               std::tolower(static_cast<unsigned char>(needle[k])))
      ++k;
    if (k == needle.size()) return i;
  }
  return std::string::npos;
}

std::string DropNuls(const uint8_t* bytes, int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    if (bytes[i] != 0) out += static_cast<char>(bytes[i]);
  return out;
}

std::string CleanAnswer(const uint8_t* bytes, int count) { return DropNuls(bytes, count) + '$'; }

bool SaysOk(const std::string& text) {
  auto letter = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  for (size_t at = FindNoCase(text, "ok"); at != std::string::npos; at = FindNoCase(text, "ok", at + 1)) {
    if (at > 0 && letter(text[at - 1])) continue;
    if (at + 2 < text.size() && letter(text[at + 2])) continue;
    // Steps back over spaces and punctuation to the end of the word before. In "not ok" the match
    // is at 4 and `before` stops at 3, so the three letters ahead of it read "not"; "knot ok"
    // passes, as a letter precedes them.
    size_t before = at;
    while (before > 0 && !letter(text[before - 1])) --before;
    if (before >= 3 && FindNoCase(text.substr(before - 3, 3), "not") == 0 &&
        (before == 3 || !letter(text[before - 4])))
      continue;
    return true;
  }
  return false;
}

std::string AsCString(const uint8_t* bytes, int count) {
  std::string out;
  for (int i = 0; i < count && bytes[i] != 0; ++i) out += static_cast<char>(bytes[i]);
  return out;
}

bool ReadField(const std::string& text, const std::string& field, int* value) {
  if (text.compare(0, field.size(), field) != 0) return false;
  const char* start = text.c_str() + field.size();
  char* end = nullptr;
  long v = std::strtol(start, &end, 10);
  // No digits after the field; `value` stays as it was.
  if (end == start) return false;
  *value = static_cast<int>(v);
  return true;
}

}  // namespace velmar
