// The ledger's reader on any bytes: a history file may be cut by a crash, edited by hand or
// put together from several PCs.
#include <cstdlib>
#include <string>

#include "records/central.h"
#include "records/ledger.h"

using namespace velmar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  int skipped = -1;
  std::vector<LedgerRun> runs = ParseLedger(text, &skipped);
  if (skipped < 0) abort();
  for (const LedgerRun& r : runs) {
    if (r.id.empty()) abort();  // a run is only ever made from a line with its id
    LastTags(runs, r.serial.value_or(0), r.id);
    Duration(r.started, r.ended);
  }
  HistoryTable(runs, std::nullopt, true);
  TagsCsv(CountTags(runs));
  // Each line as the central ledger's row: a row always has its key.
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    if (auto row = RowOfLine(text.substr(at, nl - at)); row && (row->runId.empty() || row->event.empty())) abort();
    at = nl + 1;
  }
  HistoryCsv(runs, runs.empty() ? std::nullopt : runs[0].serial);
  return 0;
}
