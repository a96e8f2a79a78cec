/*
 * Turns ledger runs into one self-contained HTML page. HistoryPage goes over the runs once to
 * gather, by serial number, the last run and the tags of the last completed update, and to count
 * failures by step and by ISO week; it then appends the sections in order to one string. The runs
 * must come oldest first, since later ones overwrite earlier ones in those maps. Ledger text goes
 * through Shown and catalogue text through L before it joins the markup, while Bars and the row
 * lambda paste in what they are given, so their callers do the escaping.
 */
#include "records/history_page.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

#include "catalogue/catalogue.h"

namespace velmar {
namespace {

// The catalogue's texts are Windows-1252 and the page declares UTF-8, so the conversion comes
// before the escaping.
std::string L(Msg m, int langue) { return HtmlEscaped(Cp1252ToUtf8(Texte(m, langue))); }

// A ledger's text as the page shows it: control bytes visible, then escaped.
std::string Shown(const std::string& s) { return HtmlEscaped(VisibleControls(s)); }

std::string Dash(const std::string& s) { return s.empty() ? "-" : Shown(s); }

// A step by its catalogue name (Windows-1252); a name the catalogue does not know came from
// the ledger, UTF-8, and is shown as it is.
std::string StepText(const std::string& step, int langue) {
  // PhaseText hands an unknown name back unchanged, and that is the test here: converting such a
  // name from Windows-1252 would garble text that is UTF-8 already.
  const std::string t = PhaseText(step, langue);
  return Shown(t == step ? step : Cp1252ToUtf8(t));
}

// A result outside these four is shown as the ledger spells it, so a new kind of result still
// appears on the page.
std::string ResultText(const std::string& result, int langue) {
  if (result == "completed") return L(Msg::LaneDone, langue);
  if (result == "failed") return L(Msg::LaneFailed, langue);
  if (result == "cancelled") return L(Msg::LaneCancelled, langue);
  if (result == "interrupted") return L(Msg::PageInterrupted, langue);
  return Shown(result);
}

// Cuts "2026-12-16T09:30:00Z" to "2026-12-16 09:30"; a text too short for that is shown whole, an
// empty one as a dash.
std::string Date(const std::string& utc) {
  return utc.size() >= 16 ? Shown(utc.substr(0, 10) + " " + utc.substr(11, 5)) : Dash(utc);
}

// Horizontal bars, one a row: `all` in grey behind `failed` in red when `all` is given.
std::string Bars(const std::vector<std::pair<std::string, std::pair<int, int>>>& rows, const std::string& label) {
  if (rows.empty()) return "";
  // Starts at 1 so that the divisions below hold even when each count is 0.
  int most = 1;
  for (const auto& r : rows) most = std::max({most, r.second.first, r.second.second});
  constexpr int kLabel = 190, kBar = 330, kRow = 24;
  const int height = static_cast<int>(rows.size()) * kRow + 8;
  std::string svg = "<svg width=\"600\" height=\"" + std::to_string(height) +
                    "\" role=\"img\" aria-label=\"" + label + "\">";
  int y = 4;
  for (const auto& [name, counts] : rows) {
    const auto [failed, all] = counts;
    const std::string ys = std::to_string(y);
    svg += "<text x=\"" + std::to_string(kLabel - 6) + "\" y=\"" + std::to_string(y + 16) +
           "\" text-anchor=\"end\" font-size=\"13\">" + name + "</text>";
    // Widths scale to the largest count: with `most` 8, a row of 2 failed in 8 gets a grey bar of
    // 330 and a red one of 2 * 330 / 8 = 82. Grey is drawn first because later SVG shapes cover
    // earlier ones.
    if (all > 0)
      svg += "<rect x=\"" + std::to_string(kLabel) + "\" y=\"" + ys + "\" width=\"" + std::to_string(all * kBar / most) +
             "\" height=\"18\" fill=\"#c8ccd2\"/>";
    svg += "<rect class=\"failed\" x=\"" + std::to_string(kLabel) + "\" y=\"" + ys + "\" width=\"" +
           std::to_string(failed * kBar / most) + "\" height=\"18\" fill=\"#c0392b\"/>";
    svg += "<text x=\"" + std::to_string(kLabel + kBar + 8) + "\" y=\"" + std::to_string(y + 16) + "\" font-size=\"13\">" +
           std::to_string(failed) + (all > 0 ? " / " + std::to_string(all) : "") + "</text>";
    y += kRow;
  }
  return svg + "</svg>";
}

}  // namespace

// One pass over the input, so the ampersands it adds are not escaped again. Calling it on its own
// output would do that: "&lt;" would turn into "&amp;lt;".
std::string HtmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string IsoWeek(const std::string& utc) {
  int y, m, d;
  // The length test turns away short dates such as "2026-1-5", which sscanf alone would accept.
  if (utc.size() < 10 || std::sscanf(utc.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3) return "";
  using namespace std::chrono;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return "";
  const sys_days day = ymd;
  // The ISO week belongs to the year of its Thursday.
  const sys_days thursday = day - (weekday{day} - Monday) + days{3};
  // The Thursday decides the year: 2027-01-01 is a Friday, its week's Thursday is 2026-12-31, 364
  // days after 1 January, and 364 / 7 + 1 gives "2026-W53".
  const year wy = year_month_day{thursday}.year();
  const int week = (thursday - sys_days{wy / January / 1}).count() / 7 + 1;
  char out[16];
  std::snprintf(out, sizeof out, "%04d-W%02d", static_cast<int>(wy), week);
  return out;
}

std::string HistoryPage(const std::vector<LedgerRun>& runs, int langue, const std::string& made) {
  static const char* const kLang[] = {"fr", "en", "de", "es", "it"};
  const char* lang = langue >= 0 && langue < 5 ? kLang[langue] : "en";
  // Each serial number's last run and the tags its last completed update left.
  std::map<int, const LedgerRun*> last;
  // Kept apart from the last run: a failed or interrupted run after an update must not hide the
  // tags that update left.
  std::map<int, LedgerTags> firmware;
  std::map<std::string, int> byStep;
  std::map<std::string, std::pair<int, int>> byWeek;  // failed, all
  for (const LedgerRun& r : runs) {
    if (r.serial) {
      // Points into `runs`, which stays unchanged for the whole call.
      last[*r.serial] = &r;
      if (r.result == "completed" && r.run == "update") firmware[*r.serial] = r.after;
    }
    if (r.result == "failed") ++byStep[r.failureStep.empty() ? "-" : r.failureStep];
    // A run whose start does not read is missing from the weeks only; the other counts still
    // include it.
    const std::string week = IsoWeek(r.started);
    if (!week.empty()) {
      ++byWeek[week].second;
      if (r.result == "failed") ++byWeek[week].first;
    }
  }
  std::string h = std::string("<!DOCTYPE html>\n<html lang=\"") + lang + "\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                  L(Msg::PageTitle, langue) + "</title>\n" +
                  "<style>body{font-family:sans-serif;margin:2em;color:#222}table{border-collapse:collapse}"
                  "th,td{border:1px solid #bbb;padding:3px 8px;text-align:left}th{background:#eef}"
                  "td.failed{color:#c0392b;font-weight:bold}td.interrupted{color:#b9770e;font-weight:bold}"
                  "section{margin-bottom:2em}</style>\n</head>\n<body>\n";
  h += "<h1>" + L(Msg::PageTitle, langue) + "</h1>\n<p>" + Date(made) + "</p>\n";

  h += "<section id=\"instruments\"><h2>" + L(Msg::PageInstruments, langue) + "</h2>\n<table><tr><th>" +
       L(Msg::ColumnSerial, langue) + "</th><th>" + L(Msg::ColumnHardware, langue) + "</th><th>" +
       L(Msg::PageLastOutcome, langue) + "</th><th>" + L(Msg::PageFirmware, langue) + " ARM</th><th>" +
       L(Msg::PageFirmware, langue) + " M16C</th><th>" + L(Msg::PageDate, langue) + "</th></tr>\n";
  for (const auto& [serial, r] : last) {
    // For an instrument without a completed update the lookup adds empty tags, which Dash shows as
    // "-".
    const LedgerTags& fw = firmware[serial];
    // The cell's class is the ledger's own result word, not its translation, because the style
    // sheet selects on "failed" and "interrupted".
    h += "<tr><td>" + std::to_string(serial) + "</td><td>" + Dash(r->hardware) + "</td><td class=\"" +
         Shown(r->result) + "\">" + ResultText(r->result, langue) + "</td><td>" + Dash(fw.arm) + "</td><td>" +
         Dash(fw.m16c) + "</td><td>" + Date(r->started) + "</td></tr>\n";
  }
  h += "</table></section>\n";

  std::vector<std::pair<std::string, std::pair<int, int>>> steps, weeks;
  // The 0 for `all` tells Bars to leave out the grey bar and the "/ n" after the count.
  for (const auto& [step, n] : byStep) steps.push_back({StepText(step, langue), {n, 0}});
  std::sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.second.first > b.second.first; });
  // The map's text order is the order of time here, as year and week are padded with zeros:
  // "2026-W09" comes before "2026-W10".
  for (const auto& [week, n] : byWeek) weeks.push_back({Shown(week), n});
  h += "<section id=\"by-step\"><h2>" + L(Msg::PageFailuresByStep, langue) + "</h2>\n" +
       (steps.empty() ? "<p>" + L(Msg::PageNothing, langue) + "</p>" : Bars(steps, L(Msg::PageFailuresByStep, langue))) +
       "</section>\n";
  h += "<section id=\"by-week\"><h2>" + L(Msg::PageFailuresByWeek, langue) + "</h2>\n<p>" +
       L(Msg::PageRunsFailed, langue) + "</p>\n" +
       (weeks.empty() ? "<p>" + L(Msg::PageNothing, langue) + "</p>" : Bars(weeks, L(Msg::PageFailuresByWeek, langue))) +
       "</section>\n";

  // Left erased first: such an instrument must not be restarted.
  std::string rows;
  // `serial` and `detail` go in as they are, so whatever comes from the ledger has to be escaped
  // by the caller.
  auto row = [&](const std::string& serial, const char* cls, Msg state, const std::string& detail) {
    rows += "<tr><td>" + serial + "</td><td class=\"" + cls + "\">" + L(state, langue) + "</td><td>" + detail +
            "</td></tr>\n";
  };
  // Worked out from the steps of all runs, not from the last result, so an instrument can stand
  // here and again among the failed ones below. One that never gave its serial number is listed as
  // "-".
  for (const ErasedInstrument& e : ErasedInstruments(runs)) {
    std::string targets;
    for (const std::string& t : e.targets) targets += (targets.empty() ? "" : ", ") + Shown(t);
    row(e.serial ? std::to_string(*e.serial) : "-", "failed", Msg::PageLeftErased,
        targets + (e.port.empty() ? "" : " (" + Shown(e.port) + ")"));
  }
  for (const auto& [serial, r] : last) {
    // Only the last run counts: a completed run after a failure takes the instrument off this part
    // of the list. For a failure the cause is preferred, then the reason, then a dash.
    if (r->result == "interrupted")
      row(std::to_string(serial), "interrupted", Msg::PageInterrupted, Date(r->started) + (r->pc.empty() ? "" : ", " + Shown(r->pc)));
    else if (r->result == "failed")
      row(std::to_string(serial), "failed", Msg::PageLastFailed,
          (r->failureStep.empty() ? "" : StepText(r->failureStep, langue) + ": ") +
              Dash(r->failureCause.empty() ? r->reason : r->failureCause));
  }
  h += "<section id=\"attention\"><h2>" + L(Msg::PageAttention, langue) + "</h2>\n" +
       (rows.empty() ? "<p>" + L(Msg::PageNothing, langue) + "</p>"
                     : "<table><tr><th>" + L(Msg::ColumnSerial, langue) + "</th><th>" + L(Msg::ColumnState, langue) +
                           "</th><th>" + L(Msg::PageDetail, langue) + "</th></tr>\n" + rows + "</table>") +
       "</section>\n";
  return h + "</body>\n</html>\n";
}

}  // namespace velmar
