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

std::string CleanAnswer(const uint8_t* bytes, int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    if (bytes[i] != 0) out += static_cast<char>(bytes[i]);
  out += '$';
  return out;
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
  if (end == start) return false;
  *value = static_cast<int>(v);
  return true;
}

}  // namespace velmar
