// How the loader reads the instrument's answers.
#pragma once

#include <cstdint>
#include <string>

namespace velmar {

// Case-insensitive substring search, as every answer test of the loader is.
size_t FindNoCase(const std::string& hay, const std::string& needle, size_t from = 0);
inline bool Contains(const std::string& hay, const std::string& needle) {
  return FindNoCase(hay, needle) != std::string::npos;
}
// The bytes with every NUL dropped: the instrument may put NULs anywhere in its output.
std::string DropNuls(const uint8_t* bytes, int count);
// The answer with every NUL byte dropped and '$' put back at the end.
std::string CleanAnswer(const uint8_t* bytes, int count);
// "ok" as a word of its own, and not "not ok": "broken" or "token" are no success.
bool SaysOk(const std::string& text);
// The bytes as the original's C string would see them: up to the first NUL.
std::string AsCString(const uint8_t* bytes, int count);
// Decimal integer right after `field` when the text starts with it ("snum.val=123").
bool ReadField(const std::string& text, const std::string& field, int* value);

}  // namespace velmar
