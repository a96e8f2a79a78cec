// The instrument's answers as the link judges them: any bytes, in any number of answers,
// each given to the loader when it writes.
#include <nlohmann/json.hpp>

#include "fuzz/harness.h"
#include "link/link.h"
#include "link/text.h"
#include "upgrade/upgrade.h"

using namespace velmar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::FuzzLoader f;
  Loader& L = f.loader;
  fuzz::Answers answers(data + 1, size - 1);
  f.AnswerFrom(&answers);
  RunContext& R = L.NewRun();
  R.session().report.Begin("update", R.steps(), false);
  R.Phase("preparation");
  switch (data[0] % 10) {
    case 0:  // discovery probe, preparation and serial number
      detection_COM(R);
      break;
    case 1:
      f.OpenPort();
      Lect_Arm7(R, "Mk7294v02r00b02");
      break;
    case 2:
      f.OpenPort();
      Lect_Num_idm16C(R, data[0] & 0x10 ? 1 : 0);
      break;
    case 3:
      f.OpenPort();
      detection_Num_idm16C(R);
      break;
    case 4:
      f.OpenPort();
      ModeBoot(R, data[0] & 0x10 ? 1 : 0);
      break;
    case 5:
      f.OpenPort();
      Reboot3T(R);
      break;
    case 6:
      f.OpenPort();
      Reboot4T(R);
      break;
    case 7: {  // a coefficient read-back
      f.OpenPort();
      std::string cmd = "btb cont.r_int_cont\r";
      int v = 0;
      if (auto got = ShellAnswer(L.link, cmd, 3.0)) ReadField(*got, "cont.r_int_cont=", &v);
      break;
    }
    case 8:  // drain, as after the bridge and m16lsh
      f.OpenPort();
      EnvoiCommande(L.link, "m16lsh -r -f\r", 3.0, kModeDrain);
      break;
    case 9:  // the clean-up's exchange
      f.OpenPort();
      suppress_mdbfs(R);
      break;
  }
  L.log.Close();
  // Whatever the instrument said, the run report that keeps it is still JSON.
  L.run().report.Fail(false);
  L.run().report.End(RunResult::Failed, "OpStop");
  if (nlohmann::json::parse(L.run().report.Json(), nullptr, false).is_discarded()) __builtin_trap();
  return 0;
}
