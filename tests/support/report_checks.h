// The run report as a service centre's tools read it: parsed by a JSON library and held
// to the documented format.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "records/ledger.h"
#include "records/sha256.h"
#include "support/fixtures.h"

namespace velmar::test {

using Json = nlohmann::json;

// Checks the whole string against the shape, not the calendar: month 13 would still match. The
// fixed width, zero padding and closing Z matter beyond this check, because the report checks
// compare such times as plain strings, and only equal-width fields make text order the same as
// time order.
inline bool IsUtcTime(const Json& j) {
  static const std::regex kIso(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)");
  return j.is_string() && std::regex_match(j.get<std::string>(), kIso);
}

// Every field of the format with its type; times in order.
inline void ExpectWellFormedReport(const Json& r) {
  // An ASSERT leaves only this function, so the caller carries on with the test already marked
  // failed. The checks below index by key, which needs an object.
  ASSERT_TRUE(r.is_object());
  // value() supplies a fallback that cannot match, so an absent field shows up as a failed
  // comparison.
  EXPECT_EQ(r.value("format", ""), "velmar-loader run report");
  EXPECT_EQ(r.value("format_version", 0), 1);
  EXPECT_EQ(r.value("loader_version", ""), VELMAR_VERSION);
  EXPECT_TRUE(r["run"].is_null() || r["run"] == "update" || r["run"] == "clean-up") << r["run"];
  EXPECT_TRUE(IsUtcTime(r["started"])) << r["started"];
  EXPECT_TRUE(IsUtcTime(r["ended"])) << r["ended"];
  // Equal times pass, since the stamps carry whole seconds and a short run may start and end
  // within one.
  EXPECT_LE(r["started"].get<std::string>(), r["ended"].get<std::string>());
  EXPECT_TRUE(r["port"].is_null() || r["port"].is_string());
  const Json& in = r["instrument"];
  EXPECT_TRUE(in["serial_number"].is_null() || in["serial_number"].is_number_integer());
  for (const char* k : {"hardware_version", "arm_firmware", "m16c_firmware"})
    EXPECT_TRUE(in[k].is_null() || in[k].is_string()) << k;
  for (const char* k : {"data", "application", "m16c", "r8c", "bootloader"})
    EXPECT_TRUE(r["steps"][k].is_boolean()) << k;
  ASSERT_TRUE(r["images"].is_array());
  for (const Json& im : r["images"]) {
    EXPECT_TRUE(im["file"].is_string() && im["path"].is_string() && im["target"].is_string());
    EXPECT_TRUE(im["size"].is_number_unsigned()) << im;
    EXPECT_TRUE(im["sha256"].is_string() && im["sha256"].get<std::string>().size() == 64) << im;
    EXPECT_TRUE(IsUtcTime(im["started"]));
    EXPECT_TRUE(im["completed"].is_boolean());
  }
  ASSERT_TRUE(r["phases"].is_array());
  // Seeded with the run's start, so the first phase may not begin before the run. Each phase then
  // hands its end to the next: after one ending 10:00:05, a start at 10:00:05 passes and one at
  // 10:00:04 fails. With no phases, the check after the loop compares the run's own start and end.
  std::string previousEnd = r["started"];
  for (const Json& p : r["phases"]) {
    EXPECT_TRUE(p["name"].is_string());
    EXPECT_TRUE(IsUtcTime(p["started"]) && IsUtcTime(p["ended"])) << p;
    EXPECT_TRUE(p["result"] == "done" || p["result"] == "failed" || p["result"] == "cancelled") << p;
    EXPECT_LE(previousEnd, p["started"].get<std::string>());
    previousEnd = p["ended"];
  }
  EXPECT_LE(previousEnd, r["ended"].get<std::string>());
  ASSERT_TRUE(r["restarts"].is_array());
  for (const Json& x : r["restarts"]) {
    EXPECT_TRUE(x["keys"] == 3 || x["keys"] == 4) << x;
    EXPECT_TRUE(IsUtcTime(x["at"]));
    EXPECT_TRUE(x["back"].is_null() || x["back"].is_boolean());
  }
  // Chips read back: verified only when their pages read back as the image.
  ASSERT_TRUE(r["chips"].is_object()) << r["chips"];
  for (const auto& [chip, c] : r["chips"].items()) {
    EXPECT_TRUE(chip == "M16C" || chip == "R8C") << chip;
    EXPECT_TRUE(c["read_back"] == "equal" || c["read_back"] == "differs" || c["read_back"] == "not answered") << c;
    // Compares a JSON value with a bool, so "verified" must be a real boolean: null or a missing
    // answer does not count as false.
    EXPECT_EQ(c["verified"], c["read_back"] == "equal") << c;
    EXPECT_TRUE(c["pages_read"].is_number_integer() && c["seconds"].is_number()) << c;
    // Holds in both directions: "differs" must come with an object describing the difference, and
    // the other two answers must not.
    EXPECT_EQ(c["difference"].is_object(), c["read_back"] == "differs") << c;
  }
  static const char* kResults[] = {"completed", "failed", "cancelled", "no instrument"};
  EXPECT_NE(std::find(std::begin(kResults), std::end(kResults), r.value("result", "")), std::end(kResults))
      << r["result"];
  EXPECT_TRUE(r["outcome"].is_string());
  // "no instrument" falls in neither this branch nor the next, so its "failure" field is left
  // unchecked.
  if (r["result"] == "completed" || r["result"] == "cancelled") {
    EXPECT_TRUE(r["failure"].is_null()) << r["failure"];
  }
  if (r["result"] == "failed") {
    const Json& f = r["failure"];
    ASSERT_TRUE(f.is_object());
    EXPECT_TRUE(f["step"].is_string() && f["reason"].is_string());
    EXPECT_TRUE(f["status_register"].is_null() || f["status_register"].is_string());
  }
}

// The digest as coreutils computes it: a check of the loader's own hashing.
inline std::string Sha256Sum(const std::string& path) {
  // Stays empty if the command cannot be started or prints nothing to standard output; the result
  // is then "", which equals no real digest.
  std::string out;
  if (FILE* p = popen(("sha256sum '" + path + "'").c_str(), "r")) {
    char buf[128];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  // The tool prints the digest, then a space and the file name; only the part before the first
  // space is kept.
  return out.substr(0, out.find(' '));
}

// Reads and checks the report at `path`.
inline Json ReadReport(const std::string& path) {
  std::string text = ReadFile(path);
  // With exceptions off, bad JSON comes back as a discarded value. A missing file reads as empty
  // text and takes the same path, so it fails the test with a message.
  Json r = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  EXPECT_FALSE(r.is_discarded()) << "not JSON: " << text;
  // An empty object lets the caller go on indexing without a throw.
  if (r.is_discarded()) return Json::object();
  ExpectWellFormedReport(r);
  return r;
}

// One socket, instrument A (24101, hardware 7) then B (4102, hardware 6): the ledger holds both
// runs, completed, and each got its hardware's application variant, byte for byte.
// `laneLog`: the lane's log holds both runs in order, the second behind a header with its run id.
inline void ExpectEachInstrumentGotItsVariant(const std::string& programDir, const std::string& ledgerFile,
                                              const std::string& laneLog) {
  std::vector<LedgerRun> runs = ParseLedger(ReadFile(ledgerFile));
  // Must stop here on any other count, as runs[0] and runs[1] are read below.
  ASSERT_EQ(runs.size(), 2u);
  const std::string log = ReadFile(laneLog);
  // The second run's id makes this header unique to it, so its offset splits the log into the two
  // runs.
  const size_t second = log.find("LOG SEQUENCE FLASH Velmar\r==========================\rupdate " + runs[1].id);
  ASSERT_NE(second, std::string::npos) << log;
  // rfind looks backwards from the header and find forwards, so serial numbers logged in swapped
  // order fail both checks.
  EXPECT_NE(log.rfind("snum.val=24101", second), std::string::npos) << "the first instrument's serial number before";
  EXPECT_NE(log.find("snum.val=4102", second), std::string::npos) << "the second instrument's serial number in its section";
  // In ledger order. For i = 1 the run must carry serial 4102 and the digest of the file ending in
  // VAI.bin, so a variant carried over from the first instrument is caught.
  const std::pair<int, const char*> expected[] = {{24101, "VAA"}, {4102, "VAI"}};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(runs[i].serial, expected[i].first);
    EXPECT_EQ(runs[i].result, "completed");
    std::string digest;
    uint64_t size = 0;
    ASSERT_TRUE(Sha256File(programDir + "/version/k7294_at91m55800_flash_" + expected[i].second + ".bin", &digest, &size));
    // The application is picked out by its target, since a run may list several images.
    auto app = std::find_if(runs[i].images.begin(), runs[i].images.end(),
                            [](const LedgerImage& im) { return im.target == "/dev/hd/hdc"; });
    ASSERT_NE(app, runs[i].images.end());
    EXPECT_EQ(app->sha256, digest) << expected[i].second;
    EXPECT_TRUE(app->completed);
  }
}

}  // namespace velmar::test
