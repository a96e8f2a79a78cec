// Reading the instrument's identity from answers it does not give, fed through a scripted line.
#include <gtest/gtest.h>

#include "link/link.h"
#include "upgrade/upgrade.h"
#include "support/scripted_line.h"

namespace velmar::test {
namespace {

// Answers the instrument does not give: fed through a scripted line.
using ScriptedIdentity = ScriptedLoader;

TEST_F(ScriptedIdentity, UpperCaseFIsNeitherBlankNorDigit) {
  // 13 letters of the echo, 7 of the offset, then 'F' at position 21.
  line->Queue("od -hx /var/.idm16c\r\n0000000 0F01\r\nzantor#2$");
  loader->run().id.versM16C = 3;
  loader->run().id.NumSerie = 20000;
  EXPECT_EQ(Lect_Num_idm16C(loader->Run(), 0), IdentityDump::Answered);
  EXPECT_EQ(loader->run().id.versM16C, 3);
  // What the technician sees: the version as it was.
  EXPECT_NE(panels.Text(loader->st.ui.panel1, MAIN_STATUS).find("hardware = 3"), std::string::npos);
}

TEST_F(ScriptedIdentity, ShortDumpKeepsTheVersionBeforeTheSerialRule) {
  line->Queue("od -hx /var/.idm16c\r\n0000\r\nzantor#2$");
  loader->run().id.versM16C = 4;
  loader->run().id.NumSerie = 20000;
  EXPECT_EQ(Lect_Num_idm16C(loader->Run(), 0), IdentityDump::Answered);
  EXPECT_EQ(loader->run().id.versM16C, 4);
}

}  // namespace
}  // namespace velmar::test
