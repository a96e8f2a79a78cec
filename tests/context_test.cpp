// One loader, one context: two whole updates at once in one process, from one program
// folder, each on its own virtual instrument, with its own log, report and staging.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/loader.h"
#include "link/instrument.h"
#include "support/program_folder.h"
#include "support/report_checks.h"
#include "support/run_bench.h"

namespace velmar::test {
namespace {

namespace fs = std::filesystem;

TEST(OneProcess, TwoLoadersUpdateTwoInstrumentsFromOneProgramFolder) {
  ExportTiming();
  TempDir program, work;
  SpawnRunner spawn;
  ASSERT_EQ(spawn.Run(BuildDir() + "/velmar-sim", {"--make-demo", program.path()}), 0);
  // Storage, application and M16C.
  ASSERT_NO_FATAL_FAILURE(WriteIniSteps(program / "Velmar-loader.ini", "1", "1", "1", "0"));

  // Hardware 7 and hardware 6: each needs the other variant, so shared staging would send
  // one of them the other's images.
  RunBench a(program.path(), work / "a", {"--hardware", "7"});
  RunBench b(program.path(), work / "b", {"--serial", "4321", "--hardware", "6"});
  ASSERT_TRUE(a.started && b.started);
  auto ra = std::async(std::launch::async, [&a] { return a.Run(); });
  auto rb = std::async(std::launch::async, [&b] { return b.Run(); });
  EXPECT_EQ(ra.get(), 0);
  EXPECT_EQ(rb.get(), 0);

  const std::string version = program / "version";
  for (auto [bench, tag] : {std::pair<RunBench*, const char*>{&a, "VAA"}, std::pair<RunBench*, const char*>{&b, "VAI"}}) {
    SCOPED_TRACE(bench->work);
    Json r = ReadReport(bench->work + "/Velmar-report.json");
    EXPECT_EQ(r["result"], "completed") << r.dump(2);
    EXPECT_NE(ReadFile(bench->work + "/Velmar.log").find("LOG SEQUENCE FLASH Velmar"), std::string::npos);
    const std::string storage = ReadFile(version + "/" + instrument::StorageRelease(tag));
    const std::string application = ReadFile(version + "/" + instrument::ApplicationRelease(tag));
    ASSERT_FALSE(storage.empty());
    EXPECT_EQ(ReadFile(bench->work + "/sim/hdd.img").substr(0, storage.size()), storage);
    EXPECT_EQ(ReadFile(bench->work + "/sim/hdc.img").substr(0, application.size()), application);
  }
  // The program folder was only read: nothing staged there, no log or report.
  for (const char* staged : {instrument::kStagedStorage, instrument::kStagedApplication, instrument::kStagedM16C})
    EXPECT_FALSE(fs::exists(version + "/" + staged)) << staged;
  EXPECT_FALSE(fs::exists(program / "Velmar.log"));
  EXPECT_FALSE(fs::exists(program / "Velmar-report.json"));
}

}  // namespace
}  // namespace velmar::test
