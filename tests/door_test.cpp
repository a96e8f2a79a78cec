// The instrument's commands over a scripted shell: the bytes each one puts on the line and
// what it logs are those the update has always sent, and an erase goes out only on record.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "instrument/door.h"
#include "support/scripted_link.h"

namespace velmar::test {
namespace {

// Checks the door functions byte by byte on a scripted line that records what is written and
// returns what was queued. One table covers plain commands, one covers erases and one covers
// manual restarts. DoorShell answers from a write hook, so a command's reply is queued as soon as
// it is sent; the restart tests use the bare link and queue the instrument's output beforehand.
// The erase tests add a Ledger that notes what had been sent when the record was made. kAnswer is
// the body and prompt that follow each echoed command.
constexpr char kAnswer[] = "ok\r\nzantor#2$";

// A shell that echoes every command line and answers "ok" and its prompt.
class DoorShell : public ScriptedLink {
 protected:
  DoorShell() {
    // The hook sees one write at a time and answers only those that end in a carriage return. For
    // "prod\r" it queues "prod\r\nok\r\nzantor#2$".
    line->onWrite = [this](const std::string& w) {
      // This test has to come first: a lone return also ends in '\r' and would otherwise get an
      // echo and "ok" instead of just a prompt.
      if (w == "\r") {
        line->Queue("\r\nzantor#2$");
      } else if (!w.empty() && w.back() == '\r') {
        line->Queue(w + "\n" + kAnswer);
      }
    };
  }
};

struct CommandCase {
  const char* name;
  friend void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }
  // The door function with its arguments bound, leaving only the link to be supplied by the test.
  std::function<void(LinkContext&)> call;
  std::string sent;      // every byte the command puts on the line
  std::string logStart;  // how the log begins: the command line when it is logged, else the answer
};

class DoorCommand : public DoorShell, public ::testing::WithParamInterface<CommandCase> {};

// The bytes sent must match in full, while the log is compared only as far as logStart reaches;
// the whole log is printed on failure.
TEST_P(DoorCommand, SendsTheInstrumentsCommandAndLogsItAsBefore) {
  const CommandCase& c = GetParam();
  c.call(link);
  EXPECT_EQ(line->written, c.sent);
  EXPECT_EQ(log.text.substr(0, c.logStart.size()), c.logStart) << log.text;
}

using door::Logged;
using door::Marker;

// A logged command starts the log with its own line, ended "\r\n"; an unlogged one starts it with
// the answer "ok". ArmIdentity sends two command lines, so its log runs through the first prompt
// and straight into the second command. Return has an empty logStart, which leaves its log
// unchecked. Only the bootloader write carries -k.
INSTANTIATE_TEST_SUITE_P(
    Door, DoorCommand,
    ::testing::Values(
        CommandCase{"CreateNoMdbfsdMarker",
                    [](LinkContext& L) { door::CreateMarker(L, Marker::NoMdbfsd, 3.0, Logged::Yes); },
                    "touch /etc/.no_mdbfsd\r", "touch /etc/.no_mdbfsd\r\n"},
        CommandCase{"CreateProductionMarkerUnlogged",
                    [](LinkContext& L) { door::CreateMarker(L, Marker::Production, 3.0, Logged::No); },
                    "touch /etc/.prod\r", "ok\r\n"},
        CommandCase{"RemoveNoMdbfsdMarker", [](LinkContext& L) { door::RemoveMarker(L, Marker::NoMdbfsd); },
                    "rm /etc/.no_mdbfsd\r", "rm /etc/.no_mdbfsd\r\n"},
        CommandCase{"RemoveProductionMarker", [](LinkContext& L) { door::RemoveMarker(L, Marker::Production); },
                    "rm /etc/.prod\r", "rm /etc/.prod\r\n"},
        // Production mode logs its echo (up to the line feed the read stops at), not the command.
        CommandCase{"ProductionModeOn", [](LinkContext& L) { door::ProductionMode(L, true); }, "prod\r",
                    "prod\rok\r\nzantor#2$"},
        CommandCase{"ProductionModeOff", [](LinkContext& L) { door::ProductionMode(L, false); }, "unprod\r",
                    "unprod\rok\r\nzantor#2$"},
        CommandCase{"ShutdownLogged", [](LinkContext& L) { door::Shutdown(L, Logged::Yes); }, "shutdown -r\r",
                    "shutdown -r\r\n"},
        CommandCase{"ShutdownUnlogged", [](LinkContext& L) { door::Shutdown(L, Logged::No); }, "shutdown -r\r",
                    "ok\r\n"},
        CommandCase{"FlowControlOff", [](LinkContext& L) { door::FlowControlOff(L, Logged::Yes); }, "stty -ixon\r",
                    "stty -ixon\r\n"},
        CommandCase{"ReceiverFifo", [](LinkContext& L) { door::MakeReceiverFifo(L, Logged::Yes); }, "mkfifo /xm\r",
                    "mkfifo /xm\r\n"},
        CommandCase{"StorageWrite",
                    [](LinkContext& L) { door::StartWrite(L, instrument::kStoragePartition, Logged::Yes); },
                    "boot -w -f /dev/hd/hdd < /xm &\r", "boot -w -f /dev/hd/hdd < /xm &\r\n"},
        CommandCase{"ApplicationWrite",
                    [](LinkContext& L) { door::StartWrite(L, instrument::kApplicationPartition, Logged::Yes); },
                    "boot -w -f /dev/hd/hdc < /xm &\r", "boot -w -f /dev/hd/hdc < /xm &\r\n"},
        CommandCase{"BootloaderWriteUnlogged",
                    [](LinkContext& L) { door::StartWrite(L, instrument::kBootloaderPartition, Logged::No); },
                    "boot -w -f -k /dev/hd/hdb < /xm &\r", "ok\r\n"},
        // The receiver's start request is the sender's: only the echo is read.
        CommandCase{"Receiver", [](LinkContext& L) { door::StartReceiver(L, Logged::Yes); }, "xmodem -r -k /xm\r",
                    "xmodem -r -k /xm\r\n"},
        CommandCase{"ArmIdentity", [](LinkContext& L) { door::ArmIdentity(L); }, "cd /var\rod -c .idarm7\r",
                    "cd /var\r\nok\r\nzantor#2$od -c .idarm7\r\n"},
        CommandCase{"M16CIdentityDump", [](LinkContext& L) { door::M16CIdentityDump(L); }, "od -hx /var/.idm16c\r",
                    "od -hx /var/.idm16c\r\n"},
        CommandCase{"M16CIdentityText", [](LinkContext& L) { door::M16CIdentityText(L); }, "cat /var/.idm16c\r",
                    "cat /var/.idm16c\r\n"},
        CommandCase{"ReadM16CIdentity", [](LinkContext& L) { door::ReadM16CIdentity(L, 3.0); }, "m16lsh -r -f\r",
                    "m16lsh -r -f\r\n"},
        CommandCase{"SerialNumberUnlogged", [](LinkContext& L) { door::SerialNumber(L); },
                    "btb -f /usr/share/btb/.fsetup snum.val\r", "ok\r\n"},
        CommandCase{"R8CVersion", [](LinkContext& L) { door::R8CVersion(L); },
                    "btb -f /usr/share/btb/.fr8c r8c_res.version\r", "\nbtb -f /usr/share/btb/.fr8c r8c_res.version\r\n"},
        CommandCase{"SetSetting", [](LinkContext& L) { door::SetSetting(L, "cont.r_int_cont", 16); },
                    "btb cont.r_int_cont=16\r", "btb cont.r_int_cont=16\r\n"},
        CommandCase{"ReadSetting", [](LinkContext& L) { door::ReadSetting(L, "loop.ofst_zi_zs"); },
                    "btb loop.ofst_zi_zs\r", "btb loop.ofst_zi_zs\r\n"},
        CommandCase{"M16CProgrammer", [](LinkContext& L) { door::BridgeToChip(L, ChipKind::M16C); },
                    "m16c/m16flsh /dev/ttys1 M16C\r", "m16c/m16flsh /dev/ttys1 M16C\r\n"},
        CommandCase{"R8CProgrammer", [](LinkContext& L) { door::BridgeToChip(L, ChipKind::R8C); },
                    "m16c/m16flsh /dev/ttys2 R8C\r", "m16c/m16flsh /dev/ttys2 R8C\r\n"},
        CommandCase{"Return", [](LinkContext& L) { door::Return(L, 50, kReplyTimeout); }, "\r", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A recorder that says what the line held when it was asked.
class Ledger : public door::Recorder {
 public:
  Ledger(bool keeps, const ScriptedLine& line) : keeps_(keeps), line_(line) {}
  // Copies the written bytes at the moment of the call. The line goes on changing afterwards, so a
  // later look could not show which came first, the record or the erase.
  bool Record(const char* event, const std::string& target) override {
    records.push_back(std::string(event) + " " + target);
    sentBefore = line_.written;
    // False plays a record that could not be kept, and the caller must then hold back the erase.
    return keeps_;
  }
  std::vector<std::string> records;
  std::string sentBefore;

 private:
  bool keeps_;
  // A reference to the live line and not a copy, so the line must outlive the Ledger.
  const ScriptedLine& line_;
};

// One erase, run once with a recorder that keeps the record and once with one that fails.
struct EraseCase {
  const char* name;
  friend void PrintTo(const EraseCase& c, std::ostream* os) { *os << c.name; }
  // Sends the erase through `recorder`; true when it says it was sent.
  std::function<bool(LinkContext&, door::Recorder&)> erase;
  // What the record names: the device path for a partition, the chip's name for a chip.
  std::string target;
  std::string sent;
  std::string logStart;
};

class DoorErase : public DoorShell, public ::testing::WithParamInterface<EraseCase> {};

// The record must come first, because once the erase is sent its effect cannot be taken back.
TEST_P(DoorErase, GoesOutOnlyOnceOnRecord) {
  const EraseCase& c = GetParam();
  Ledger kept(true, *line);
  EXPECT_TRUE(c.erase(link, kept));
  EXPECT_EQ(kept.records, std::vector<std::string>{"erase " + c.target});
  // Empty means that not one byte of the erase had left when the record was made.
  EXPECT_EQ(kept.sentBefore, "");
  EXPECT_EQ(line->written, c.sent);
  EXPECT_EQ(log.text.substr(0, c.logStart.size()), c.logStart) << log.text;
}

// The record is tried exactly once; after it fails, neither the line nor the log may show a trace
// of the command.
TEST_P(DoorErase, SendsNothingWhenTheRecordFails) {
  const EraseCase& c = GetParam();
  Ledger lost(false, *line);
  EXPECT_FALSE(c.erase(link, lost));
  EXPECT_EQ(lost.records, std::vector<std::string>{"erase " + c.target});
  EXPECT_EQ(line->written, "");
  EXPECT_EQ(log.text, "");
}

// Reduces the Erase result to its sent flag, so that partitions and chips fit the same table
// signature.
bool Partition(LinkContext& L, door::Recorder& r, const instrument::Partition& p, Logged logged) {
  const door::Erase e = door::ErasePartition(L, r, p, logged);
  // Sent means answered here: the scripted shell always gives its prompt.
  EXPECT_EQ(e.answer.has_value(), e.sent);
  return e.sent;
}

// Partition erases are shell lines that contain the recorded path. Chip erases are two raw bytes
// without a carriage return, so the scripted shell queues no reply, and their empty logStart
// leaves the log unchecked when the erase is sent.
INSTANTIATE_TEST_SUITE_P(
    Door, DoorErase,
    ::testing::Values(
        EraseCase{"Storage",
                  [](LinkContext& L, door::Recorder& r) {
                    return Partition(L, r, instrument::kStoragePartition, Logged::Yes);
                  },
                  "/dev/hd/hdd", "boot -e /dev/hd/hdd\r", "boot -e /dev/hd/hdd\r\n"},
        EraseCase{"Application",
                  [](LinkContext& L, door::Recorder& r) {
                    return Partition(L, r, instrument::kApplicationPartition, Logged::Yes);
                  },
                  "/dev/hd/hdc", "boot -e /dev/hd/hdc\r", "boot -e /dev/hd/hdc\r\n"},
        EraseCase{"BootloaderUnlogged",
                  [](LinkContext& L, door::Recorder& r) {
                    return Partition(L, r, instrument::kBootloaderPartition, Logged::No);
                  },
                  "/dev/hd/hdb", "boot -e /dev/hd/hdb\r", "ok\r\n"},
        EraseCase{"M16C", [](LinkContext& L, door::Recorder& r) { return door::EraseChip(L, r, ChipKind::M16C); },
                  "M16C", "\xA7\xD0", ""},
        EraseCase{"R8C", [](LinkContext& L, door::Recorder& r) { return door::EraseChip(L, r, ChipKind::R8C); },
                  "R8C", "\xA7\xD0", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A restart is judged on the prompt of the boot stage it leads to, and only then logged.
struct RestartCase {
  const char* name;
  friend void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }
  // All that the instrument prints, queued before the call; empty for an instrument that stays
  // silent.
  std::string printed;
  // The digit expected after "zantor#" in the prompt.
  char stage;
  bool back;
};

// Built on ScriptedLink without DoorShell's hook, so nothing can answer and the queued text is all
// there is to read.
class DoorRestart : public ScriptedLink, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(DoorRestart, IsJudgedOnTheStagesPrompt) {
  const RestartCase& c = GetParam();
  // The text is waiting before Restarted is called, so the function has to judge what is already
  // queued and must not flush it.
  line->Queue(c.printed);
  EXPECT_EQ(door::Restarted(link, c.stage, 8.0), c.back);
  // Waiting for a restart is passive: not even a return may be sent to coax out a prompt.
  EXPECT_EQ(line->written, "");
  const std::string marker = "##### manual reboot #####\r\n";
  // The marker is logged in either case, the printed text only when the prompt was accepted. For
  // OtherStage the log therefore holds the marker alone, although text did arrive.
  EXPECT_EQ(log.text, c.back ? marker + c.printed : marker);
  // Stops the test here if the count is wrong, since the next line reads the first entry.
  ASSERT_EQ(seen.exchanges.size(), 1u);
  EXPECT_EQ(seen.exchanges[0].first, std::string("manual restart, waiting for zantor#") + c.stage);
}

// ThreeKeys and OtherStage wait for the same stage, '5'. The first finds "zantor#5" and passes;
// the second finds "zantor#2" and fails, so a prompt alone is not enough.
INSTANTIATE_TEST_SUITE_P(Door, DoorRestart,
                         ::testing::Values(RestartCase{"ThreeKeys", "boot text\r\nzantor#5$", '5', true},
                                           RestartCase{"FourKeys", "boot text\r\nzantor#2$", '2', true},
                                           RestartCase{"OtherStage", "boot text\r\nzantor#2$", '5', false},
                                           RestartCase{"Silent", "", '2', false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DoorShell, ClosingThePortForgetsIt) {
  // The number is kept because ClosePort sets port to 0, and the old number is needed to try a
  // write on it.
  const int open = port;
  ASSERT_GT(open, 0);
  door::ClosePort(link);
  EXPECT_EQ(port, 0);
  // A negative result shows that the port itself was closed and not just forgotten by the link.
  EXPECT_LT(com.ComWrt(open, "x"), 0);
  EXPECT_EQ(line->written, "");
}

}  // namespace
}  // namespace velmar::test
