// `--history --html`: the page the loader writes, read by a real headless browser (Debian's
// chromium, which scripts/setup.sh installs): what it shows, and that a ledger's text stays text.
#include <gtest/gtest.h>

#include <string>

#include "records/history_page.h"
#include "support/fixtures.h"
#include "support/program_folder.h"
#include "catalogue/catalogue.h"

namespace velmar::test {
namespace {

std::string End(const std::string& id, int serial, const std::string& started, const std::string& result,
                const std::string& more) {
  return R"({"event":"end","run_id":")" + id + R"(","seq":1,"run":"update","started":")" + started + R"(","ended":")" +
         started + R"(","pc":"BENCH-A","serial_number":)" + std::to_string(serial) +
         R"(,"hardware_version":"7","firmware_before":{"arm":null,"m16c":null},"result":")" + result + "\"" + more +
         "}\n";
}

TEST(HistoryPage, AHeadlessBrowserShowsTheInstrumentsChartsAndAttentionAndRunsNothingOfTheLedger) {
  ASSERT_EQ(ProgramFolder::Shell("command -v chromium >/dev/null"), 0) << "chromium is missing: run scripts/setup.sh";
  ProgramFolder folder(false);
  // The ini's eighth line is its language: 0, French (its accents are Windows-1252 bytes in
  // the catalogue, UTF-8 on the page).
  WriteFile(folder.dir / "Velmar-loader.ini", "0\r\n-\r\n0\r\n1\r\n1\r\n0\r\n-\r\n0\r\n");
  TempDir work;
  // 24101 updated; 24102 failed in its data with hostile words; 24103 left erased by
  // a run that never ended.
  WriteFile(work / "Velmar-history.jsonl",
            End("A", 24101, "2026-12-07T08:00:00Z", "completed",
                R"(,"firmware_after":{"arm":"Mk7294v1.02.03","m16c":"Mk7294v2.00.1"})") +
                End("B", 24102, "2026-12-15T09:00:00Z", "failed",
                    R"(,"firmware_after":{"arm":null,"m16c":null},"failure_step":"data",)"
                    R"("failure_cause":"<script>document.title='owned'</script> check crc <b>not ok</b>")") +
                R"({"event":"start","run_id":"C","seq":0,"run":"update","started":"2026-12-16T10:00:00Z","serial_number":24103,"port":"/dev/ttyUSB3"})"
                "\n"
                R"({"event":"erase","run_id":"C","seq":1,"started":"2026-12-16T10:00:00Z","serial_number":24103,"target":"/dev/hd/hdc"})"
                "\n");
  const std::string loader = "'" + folder.dir.path() + "/velmar-loader'";
  ASSERT_EQ(ProgramFolder::Shell("cd '" + work.path() + "' && " + loader + " --history --local --html page.html 2>err.txt"), 0)
      << ReadFile(work / "err.txt");
  const std::string page = ReadFile(work / "page.html");
  // Nothing fetched: no reference to anything outside the page, and no script of its own.
  for (const char* outside : {"http:", "https:", "src=", "href=", "@import", "url(", "<script"})
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;

  const std::string chromium = "chromium --headless --disable-gpu --no-sandbox --user-data-dir='" + work.path() + "/profile' ";
  ASSERT_EQ(ProgramFolder::Shell("cd '" + work.path() + "' && " + chromium + "--dump-dom page.html >dom.html 2>chromium.txt"), 0)
      << ReadFile(work / "chromium.txt");
  const std::string dom = ReadFile(work / "dom.html");
  auto has = [&](const std::string& text) { EXPECT_NE(dom.find(text), std::string::npos) << text << "\n" << dom; };
  has("<html lang=\"fr\">");
  has("<title>Historique des Velmar</title>");  // the ini's language, the script's title not taken
  has(Cp1252ToUtf8(Texte(Msg::PageAttention, 0)));
  has("<td>24101</td>");
  has("Mk7294v1.02.03");
  has(Cp1252ToUtf8(Texte(Msg::LaneFailed, 0)));
  // The instrument's words shown as text: the browser made no element of them.
  has("&lt;script&gt;document.title='owned'&lt;/script&gt; check crc &lt;b&gt;not ok&lt;/b&gt;");
  EXPECT_EQ(dom.find("<script"), std::string::npos);
  EXPECT_EQ(dom.find("<b>"), std::string::npos);
  // The charts: a bar for the failure in the data, a week of each run.
  has("<section id=\"by-step\"><h2>");
  has("donn\xC3\xA9""es");
  EXPECT_NE(dom.find("2026-W50"), std::string::npos);
  EXPECT_NE(dom.find("2026-W51"), std::string::npos);
  has(Cp1252ToUtf8(Texte(Msg::PageLeftErased, 0)));
  has("/dev/hd/hdc");
  has(Cp1252ToUtf8(Texte(Msg::PageInterrupted, 0)));

  ASSERT_EQ(ProgramFolder::Shell("cd '" + work.path() + "' && " + chromium +
                                 "--screenshot=shot.png --window-size=1200,900 page.html >/dev/null 2>&1"),
            0);
  const std::string png = ReadFile(work / "shot.png");
  ASSERT_GT(png.size(), 1000u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  if (const char* keep = std::getenv("VELMAR_KEEP_SCREENSHOT")) WriteFile(keep, png);
}

TEST(HistoryPage, IsoWeeksAndEscapes) {
  EXPECT_EQ(IsoWeek("2026-12-16T08:00:00Z"), "2026-W51");
  EXPECT_EQ(IsoWeek("2027-01-01T08:00:00Z"), "2026-W53");  // a Friday: the week of 2026's last Thursday
  EXPECT_EQ(IsoWeek("2024-12-30T08:00:00Z"), "2025-W01");
  EXPECT_EQ(IsoWeek("2026-02-30T08:00:00Z"), "");
  EXPECT_EQ(HtmlEscaped(R"(<a href="x">&'</a>)"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;");
}

}  // namespace
}  // namespace velmar::test
