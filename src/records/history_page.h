// `--history --html FILE`: the ledger as one page a service manager opens in any browser,
// offline: the instruments and their last run, failures by step and by week as inline SVG,
// the instruments that need attention. Nothing on it is fetched from anywhere.
#pragma once

#include <string>
#include <vector>

#include "records/ledger.h"

namespace velmar {

// The page, UTF-8, in catalogue language `langue`; `made` is when it was made (UTC).
std::string HistoryPage(const std::vector<LedgerRun>& runs, int langue, const std::string& made);
// `text` fit for HTML text and attribute values: the ledger holds what instruments said.
std::string HtmlEscaped(const std::string& text);
// "2026-W51" of a ledger time "2026-12-16T...", "" for one that does not read.
std::string IsoWeek(const std::string& utc);

}  // namespace velmar
