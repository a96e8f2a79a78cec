// What a station's lanes share in the terminal and in the window: each lane's loader has its
// own line, log, report and staging, and the one ledger.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "records/ledger.h"
#include "app/loader.h"
#include "platform/awake.h"
#include "station/station.h"

namespace velmar {

// What a lane owns besides its loader.
struct LaneParts {
  std::unique_ptr<ComPorts> com;
  std::unique_ptr<FixedDeviceLister> devices;
  std::unique_ptr<SleepGuard> awake;
  std::string staging;  // removed by the destructor
  LaneParts() = default;
  LaneParts(const LaneParts&) = delete;
  LaneParts& operator=(const LaneParts&) = delete;
  ~LaneParts();
};

// The services of lane `n` on `ui`: a private staging folder, log "Velmar-N.log" and report
// "Velmar-report-N.json" in the work folder, no driver step and no ini written back. None
// when the staging folder cannot be made (`why` says why): such a lane does not start.
std::optional<Services> LaneServices(int n, const LaneInstrument& inst, PanelServices& ui, const StationSetup& setup,
                                     LaneParts& parts, std::string* why);

// Digests of every file of the release: an instrument whose last completed update sent
// only these already has this release.
std::set<std::string> ReleaseDigests(const std::string& programDir);

// What the ledger says of an instrument before this run: information, not a question.
struct LaneHistory {
  int runs = 0;                     // earlier runs of this serial number
  std::vector<std::string> last;    // the last three: "started  run  result (reason)"
  std::string alreadySince;         // when its last completed update sent only this release's files
  std::optional<LedgerTags> before; // the tags its last completed update left
};
LaneHistory ReadLaneHistory(const std::string& ledgerPath, int serial, const std::string& selfRunId,
                            const std::set<std::string>& release);

}  // namespace velmar
