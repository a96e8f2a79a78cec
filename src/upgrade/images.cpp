// The firmware a run may send or program: read, judged and hashed before anything changes
// the instrument's flash, and compared again when it goes out.
#include <cstdio>
#include <string>
#include <vector>

#include "records/sha256.h"
#include "link/instrument.h"
#include "renesas/flash.h"
#include "upgrade/upgrade.h"

namespace velmar {
namespace {

// Written into every image `velmar-sim --make-demo` makes (raw in the binary images, in
// the S0 header of the S-record files): such firmware must never reach a real instrument.
constexpr const char* kDemoMark = "VELMAR-DEMO-FIRMWARE";

std::string Digest(const std::string& bytes) {
  Sha256 h;
  h.Update(bytes.data(), bytes.size());
  return h.HexFinal();
}

std::string HexText(const std::string& text) {
  std::string out;
  char b[3];
  for (unsigned char c : text) {
    std::snprintf(b, sizeof b, "%02X", c);
    out += b;
  }
  return out;
}

bool IsDemo(const std::string& bytes, bool sRecords) {
  return bytes.find(sRecords ? HexText(kDemoMark) : std::string(kDemoMark)) != std::string::npos;
}

const char* Tag(int variant) { return variant == 7 ? "VAA" : "VAI"; }

enum class Kind { Partition, M16C, R8C };

class Check {
 public:
  explicit Check(RunContext& R) : R_(R) {}

  // The outcome key of a refusal, after it was said; nullptr while all is well.
  const char* refused = nullptr;

  // Reads, judges and hashes one file of the version folder.
  bool Image(const std::string& name, Kind kind, int variant = 0) {
    if (refused) return false;
    const std::string path = R_.ImagePath(name);
    std::string bytes;
    if (!ReadFileBytes(path, &bytes)) return Refuse(path, "cannot be read: " + LastFileError());
    if (IsDemo(bytes, kind != Kind::Partition) && !R_.demoFirmwareAllowed) {
      Say(Msg::FirmwareDemo, path, "demonstration firmware (velmar-sim --make-demo)");
      return false;
    }
    if (kind == Kind::Partition && bytes.empty()) return Refuse(path, "the image is empty (0 bytes)");
    if (kind != Kind::Partition && !SRecords(path, bytes, kind, variant)) return false;
    R_.session().checkedImages[name] = Digest(bytes);
    return true;
  }

  // Copies a checked file to the name the run sends it under and checks the copy.
  bool Stage(const std::string& from, const std::string& to) {
    if (refused) return false;
    std::string why;
    if (!StageCheckedCopy(R_, from, to, &why)) return Refuse(R_.ImagePath(to), why);
    return true;
  }

 private:
  bool SRecords(const std::string& path, const std::string& bytes, Kind kind, int variant) {
    const ChipKind kindOfChip = kind == Kind::R8C ? ChipKind::R8C : ChipKind::M16C;
    const char* chip = ChipName(kindOfChip);
    const ChipImage img = ImageOf(kindOfChip);
    char range[48];
    std::snprintf(range, sizeof range, "0x%X-0x%X", img.base, img.base + img.size - 1);
    HexContent content;
    R_.session().Checksum67 = 0;
    if (HexResult r = ReadHexBytes(R_.session().Buffer, R_.session().Checksum67, bytes, kindOfChip, &content); r != HexResult::Read)
      return Refuse(path, "not a readable S-record file (error " + std::to_string(HexErrorNumber(r)) + ")");
    // Records the chip never receives are named: a release that puts code there is wrong.
    for (const HexContent::Record& rec : content.outside) {
      char line[200];
      std::snprintf(line, sizeof line, "%s: data record at 0x%X (%u bytes) outside the %s's flash (%s), not programmed\n",
                    path.c_str(), rec.address, rec.bytes, chip, range);
      R_.log.Write(line);
    }
    if (content.outsideRecords > content.outside.size())
      R_.log.Write(path + ": " + std::to_string(content.outsideRecords - content.outside.size()) +
                   " more data records outside the " + chip + "'s flash\n");
    if (content.inside == 0)
      return Refuse(path, std::string("no data record inside the ") + chip + "'s flash (" + range + ")");
    if (variant && R_.session().Checksum67 != (variant == 7 ? R_.cfg.CV7 : R_.cfg.CV6)) {
      R_.view.ClearMessage();
      Say(Msg::MessageErreurBadFile, path,
          std::string("the checksum is not the one the ini gives for ") + Tag(variant));
      return false;
    }
    return true;
  }

  bool Refuse(const std::string& path, const std::string& what) {
    Say(Msg::ImageRefusee, path, what);
    return false;
  }

  void Say(Msg m, const std::string& path, const std::string& what) {
    static const char* const kKeys[] = {"ImageRefusee", "FirmwareDemo", "MessageErreurBadFile"};
    refused = m == Msg::ImageRefusee ? kKeys[0] : m == Msg::FirmwareDemo ? kKeys[1] : kKeys[2];
    R_.session().report.Problem(path + ": " + what);
    R_.log.Write(std::string(R_.T(Msg::Erreur)) + " : " + R_.T(m) + " " + path + ": " + what + "\n");
    R_.ask.Tell(R_.T(Msg::Erreur), std::string(R_.T(m)) + "\n" + path + "\n" + what);
  }

  RunContext& R_;
};

}  // namespace

bool StageCheckedCopy(RunContext& R, const std::string& from, const std::string& to, std::string* why) {
  auto checked = R.session().checkedImages.find(from);
  if (checked == R.session().checkedImages.end()) {
    *why = from + " was not checked before the run";
    return false;
  }
  const std::string expected = checked->second;
  R.session().checkedImages.erase(to);  // whatever it held, it is no longer what the run checked
  if (!CopyFileReplace(R.ImagePath(from), R.ImagePath(to), why)) return false;
  std::string bytes;
  if (!ReadFileBytes(R.ImagePath(to), &bytes)) {
    *why = "cannot read the copy back: " + LastFileError();
    return false;
  }
  if (Digest(bytes) != expected) {
    *why = "the copy differs from " + from;
    return false;
  }
  R.session().checkedImages[to] = expected;
  return true;
}

const char* CheckRunImages(RunContext& R) {
  using namespace instrument;
  R.session().checkedImages.clear();
  Check check(R);
  if (R.steps().ProgBoot) {
    check.Image(kBootloaderRelease, Kind::Partition);
    return check.refused;
  }
  // The variant may still change from VAI to VAA once the M16C was read back: both are
  // checked then. Each is staged once under the generic names here, which proves those
  // copies can be made before the first erase; the variant test stages the one it takes.
  std::vector<int> variants = R.session().id.versM16C > 6 ? std::vector<int>{7} : std::vector<int>{7, 6};
  for (int v : variants) {
    const std::string tag = Tag(v);
    check.Image(M16CRelease(tag), Kind::M16C, v);
    check.Stage(M16CRelease(tag), kStagedM16C);
    if (R.steps().ProgData) {
      check.Image(StorageRelease(tag), Kind::Partition);
      check.Stage(StorageRelease(tag), StorageByVariant(tag));
      check.Stage(StorageByVariant(tag), kStagedStorage);
    }
    if (R.steps().ProgAppli) {
      check.Image(ApplicationRelease(tag), Kind::Partition);
      check.Stage(ApplicationRelease(tag), kStagedApplication);
    }
  }
  if (R.steps().ProgR8C) check.Image(kR8CRelease, Kind::R8C);
  // What the checks left in the image buffer and the sum is no run's.
  R.session().Checksum67 = 0;
  R.session().firsthex = 0;
  return check.refused;
}

const char* DemoFirmwareRefused(RunContext& R) {
  using namespace instrument;
  if (R.demoFirmwareAllowed) return nullptr;
  const Settings& c = R.cfg;
  std::vector<std::pair<std::string, bool>> images;  // name, S-records
  if (c.ProgBoot) {
    images.push_back({kBootloaderRelease, false});
  } else {
    for (const char* tag : {"VAI", "VAA"}) {
      images.push_back({M16CRelease(tag), true});
      if (c.ProgData) images.push_back({StorageRelease(tag), false});
      if (c.ProgAppli) images.push_back({ApplicationRelease(tag), false});
    }
    if (c.ProgR8C) images.push_back({kR8CRelease, true});
  }
  for (const auto& [name, sRecords] : images) {
    std::string bytes;
    if (!ReadFileBytes(R.ImagePath(name), &bytes) || !IsDemo(bytes, sRecords)) continue;  // judged again later
    R.Phase("firmware check");
    Check check(R);
    check.Image(name, sRecords ? (name == kR8CRelease ? Kind::R8C : Kind::M16C) : Kind::Partition);
    return check.refused;
  }
  return nullptr;
}

bool ReadCheckedImage(RunContext& R, const std::string& name, std::string* bytes, std::string* digest) {
  const std::string path = R.ImagePath(name);
  auto checked = R.session().checkedImages.find(name);
  if (checked == R.session().checkedImages.end()) {
    R.session().report.Problem(path + " was not checked before the run");
    return false;
  }
  if (!ReadFileBytes(path, bytes)) {
    R.session().report.Problem("cannot read " + path + ": " + LastFileError());
    return false;
  }
  *digest = Digest(*bytes);
  if (*digest != checked->second) {
    R.session().report.Problem(path + " is not the image checked before the run (SHA-256 " + *digest + ", checked " +
                     checked->second + ")");
    return false;
  }
  return true;
}

}  // namespace velmar
