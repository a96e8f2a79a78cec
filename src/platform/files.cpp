// File helpers over the OS's own open and replace.
#include <cstdio>
#include <string>

#include "platform/system.h"

namespace velmar {

bool ReadFileBytes(const std::string& path, std::string* bytes) {
  std::FILE* f = OpenFile(path, "rb");
  if (!f) return false;
  bytes->clear();
  // Read into place at the file's size: growing by doubling would copy an image of
  // megabytes several times over and leave it in a buffer up to twice its size. What is
  // not a plain file (a folder opens too) may say any size: the reading tells.
  constexpr long kLargestReserved = 1L << 30;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long size = std::ftell(f);
    if (size > 0 && size <= kLargestReserved) bytes->reserve(static_cast<size_t>(size));
    std::rewind(f);
  }
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes->append(chunk, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// The source is read whole into memory before the target is touched, so an unreadable source
// leaves the target as it was.
bool CopyFileReplace(const std::string& from, const std::string& to, std::string* why) {
  std::string data;
  if (!ReadFileBytes(from, &data)) {
    if (why) *why = "cannot read " + from + ": " + LastFileError();
    return false;
  }
  if (!WriteFileAtomic(to, data)) {
    if (why) *why = "cannot write " + to + ": " + LastFileError();
    return false;
  }
  return true;
}

ProgramOutcome ProgramRunner::RunAsAdministrator(const std::string& program, const std::vector<std::string>& args,
                                                 const std::string&) {
  ProgramOutcome out;
  int status = Run(program, args);
  out.ran = status != -1;
  out.status = static_cast<uint32_t>(status);
  if (!out.ran) out.why = "it could not be started";
  return out;
}

}  // namespace velmar
