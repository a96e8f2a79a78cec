/*
 * Sets up what one lane's loader runs on, and works out what can be told of an instrument from the
 * release's files and the ledger. LaneServices fills the caller's LaneParts and returns Services
 * with a plain pointer to its sleep guard, so the parts must outlive them. ReleaseDigests gives
 * the set that ReadLaneHistory compares a past update's images with.
 */
#include "station/lanes.h"

#include <algorithm>
#include <filesystem>
#include <random>

#include "records/sha256.h"
#include "platform/fs_path.h"

namespace velmar {
namespace {

// A folder of the lane's own in the system's temporary folder; "" with `why` when none can
// be made.
std::string MakeStaging(int lane, std::string* why) {
  std::random_device rd;
  std::error_code ec;
  const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) {
    *why = "no temporary folder (" + ec.message() + ")";
    return "";
  }
  for (int attempt = 0; attempt < 10; ++attempt) {
    // create_directory returns false, with no error, for a folder that already exists, so a taken
    // name leads to a new random number and a folder found there is not shared.
    std::filesystem::path p = tmp / ("velmar-lane-" + std::to_string(lane) + "-" + std::to_string(rd()));
    if (std::filesystem::create_directory(p, ec)) {
      std::filesystem::permissions(p, std::filesystem::perms::owner_all, ec);
      return Utf8(p);
    }
  }
  *why = "cannot make a folder in " + Utf8(tmp) + " (" + (ec ? ec.message() : std::string("it exists")) + ")";
  return "";
}

}  // namespace

LaneParts::~LaneParts() {
  std::error_code ec;
  // Staging is empty when no folder was made. The error goes to `ec` because a destructor must not
  // throw.
  if (!staging.empty()) std::filesystem::remove_all(FsPath(staging), ec);
}

std::optional<Services> LaneServices(int n, const LaneInstrument& inst, PanelServices& ui, const StationSetup& setup,
                                     LaneParts& parts, std::string* why) {
  const std::string number = std::to_string(n);
  // Without a folder of its own the lane would stage into the program folder's, where
  // lanes overwrite each other's copies: another instrument's variant could be sent.
  std::string cause;
  parts.staging = MakeStaging(n, &cause);
  if (parts.staging.empty()) {
    *why = "its staging folder cannot be made: " + cause;
    return std::nullopt;
  }
  parts.com = std::make_unique<ComPorts>(setup.clock);
  // The list holds this lane's instrument alone, so a search through it cannot turn up another
  // lane's port.
  parts.devices = std::make_unique<FixedDeviceLister>(std::vector<UsbSerialDevice>{{"Velmar", inst.node, inst.busPath}});
  parts.awake = MakeSleepGuard();
  Services s{ui, *parts.com, *parts.devices, setup.clock, setup.runner};
  s.programDir = setup.programDir;
  s.dataDir = setup.dataDir;
  s.releaseApart = setup.releaseApart;
  s.releaseSettings = setup.releaseSettings;
  s.programFile = setup.programFile;
  s.workDir = setup.workDir;
  s.logName = "Velmar-" + number + ".log";
  s.reportPath = JoinPath(setup.workDir, "Velmar-report-" + number + ".json");
  s.stagingDir = parts.staging;
  s.lane = true;
  s.rerun = setup.window ? Rerun::StationButton : Rerun::StationCommand;
  s.laneNumber = n;
  s.demoFirmwareAllowed = setup.demoFirmwareAllowed;
  s.pacing = setup.pacing;
  s.ledgerDb = setup.ledgerDb;
  s.sleepGuard = parts.awake.get();
  return s;
}

std::set<std::string> ReleaseDigests(const std::string& programDir) {
  std::set<std::string> out;
  std::error_code ec;
  // Subfolders are not entered. If the folder cannot be opened the loop does not run and the set
  // stays empty.
  for (const auto& e : std::filesystem::directory_iterator(FsPath(JoinPath(programDir, "version")), ec)) {
    if (!e.is_regular_file(ec)) continue;
    std::string digest;
    uint64_t size = 0;
    if (Sha256File(Utf8(e.path()), &digest, &size)) out.insert(digest);
  }
  return out;
}

LaneHistory ReadLaneHistory(const std::string& ledgerPath, int serial, const std::string& selfRunId,
                            const std::set<std::string>& release) {
  LaneHistory h;
  std::vector<LedgerRun> runs;
  if (!ReadLedgerFile(ledgerPath, &runs)) return h;
  // The current run may already be in the ledger; it goes out with other instruments' runs, so
  // everything below sees only earlier runs of this serial.
  runs.erase(std::remove_if(runs.begin(), runs.end(),
                            [&](const LedgerRun& r) { return r.serial != serial || r.id == selfRunId; }),
             runs.end());
  h.runs = static_cast<int>(runs.size());
  // With 5 runs this starts at index 2. The test keeps the unsigned subtraction from wrapping when
  // there are fewer than 3.
  for (size_t i = runs.size() > 3 ? runs.size() - 3 : 0; i < runs.size(); ++i)
    h.last.push_back(runs[i].started + "  " + runs[i].run + "  " + runs[i].result +
                     (runs[i].reason.empty() ? "" : " (" + runs[i].reason + ")"));
  h.before = LastTags(runs, serial, selfRunId);
  // The newest completed update alone decides, hence the break even without a match: an older
  // match may have been overwritten since.
  for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
    if (it->run != "update" || it->result != "completed") continue;
    // Without this start value an update that lists no images would pass as a match. One foreign
    // digest is enough to fail: images A and B against a release of A and C give false.
    bool same = !it->images.empty() && !release.empty();
    for (const LedgerImage& im : it->images) same = same && release.count(im.sha256);
    if (same) h.alreadySince = it->started;
    break;
  }
  return h;
}

}  // namespace velmar
