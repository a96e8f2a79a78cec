// The instrument's commands over its line.
#include "instrument/door.h"

#include "link/text.h"

namespace velmar::door {
namespace {

constexpr char kFlowControlOff[] = "stty -ixon\r";
constexpr char kReceiverFifo[] = "mkfifo /xm\r";
constexpr char kReceiver[] = "xmodem -r -k /xm\r";
constexpr char kIdentityFolder[] = "cd /var\r";
constexpr char kArmIdentity[] = "od -c .idarm7\r";
constexpr char kM16CIdentityDump[] = "od -hx /var/.idm16c\r";
constexpr char kM16CIdentityRead[] = "m16lsh -r -f\r";
constexpr char kR8CVersion[] = "btb -f /usr/share/btb/.fr8c r8c_res.version\r";
constexpr char kRestartMarker[] = "##### manual reboot #####\r\n";

// An erase's prompt may come minutes later: a storage partition's erase is slow.
constexpr double kEraseTimeout = 500.0;
// Production mode's answer comes once the instrument has switched.
constexpr double kModeTimeout = 10.0;

ShellResult Send(LinkContext& L, const char* command, double timeout, int mode, Logged logged) {
  if (logged == Logged::Yes) return LogAndSend(L, command, timeout, mode);
  return EnvoiCommande(L, command, timeout, mode);
}

const char* MarkerPath(Marker marker) { return marker == Marker::NoMdbfsd ? "/etc/.no_mdbfsd" : "/etc/.prod"; }

// The command sent as is, shown and logged: an answer read whole up to the prompt follows.
void SendShown(LinkContext& L, const char* command) {
  L.com.ComWrt(L.port, command);
  L.observer.Status(command);
  L.log.Write(std::string(command) + "\n");
}

// The command line without its carriage return, as the run's record names it.
std::string Named(const char* command) {
  std::string name = command;
  if (!name.empty() && name.back() == '\r') name.pop_back();
  return name;
}

}  // namespace

int PortNumber(LinkContext& L, const std::string& node) { return L.com.NumberFor(node); }

bool OpenPort(LinkContext& L, int port) { return L.com.OpenComConfig(port) == 0; }

const std::string& OpenError(LinkContext& L) { return L.com.LastOpenError(); }

std::string DriverNote(LinkContext& L) { return L.com.DriverNote(L.port); }

void ClosePort(LinkContext& L) {
  L.com.CloseCom(L.port);
  L.port = 0;
}

void FlushInput(LinkContext& L) { L.com.FlushInQ(L.port); }

void FlushOutput(LinkContext& L) { L.com.FlushOutQ(L.port); }

std::string Return(LinkContext& L, int count, double timeout) {
  L.com.ComWrtByte(L.port, '\r');
  return ReadText(L, count, '$', timeout);
}

ShellResult CreateMarker(LinkContext& L, Marker marker, double timeout, Logged logged) {
  const std::string command = std::string("touch ") + MarkerPath(marker) + "\r";
  return Send(L, command.c_str(), timeout, kModeAnswer, logged);
}

ShellResult RemoveMarker(LinkContext& L, Marker marker) {
  const std::string command = std::string("rm ") + MarkerPath(marker) + "\r";
  return LogAndSend(L, command.c_str(), 1.0, kModeAnswer);
}

ShellResult ProductionMode(LinkContext& L, bool on) {
  L.com.ComWrt(L.port, on ? "prod\r" : "unprod\r");
  const std::string echo = ReadText(L, 100, '\n', kReplyTimeout);
  L.observer.Status(echo);
  L.log.Write(echo);
  std::string text = ReadText(L, 2000, '$', kModeTimeout);
  L.observer.Exchange(on ? "prod" : "unprod", echo + text);
  if (text.empty()) return ShellResult::NoPrompt;
  text += '$';
  if (!Contains(text, instrument::kPrompt)) return ShellResult::NoPrompt;
  L.log.Write(text);
  return ShellResult::Answered;
}

bool Restarted(LinkContext& L, char stage, double timeout) {
  const std::string prompt = instrument::PromptAfterRestart(stage);
  L.log.Write(kRestartMarker);
  std::string text = ReadText(L, 2000, '$', timeout);
  L.observer.Exchange("manual restart, waiting for " + prompt, text);
  text += '$';
  if (!Contains(text, prompt)) return false;
  L.log.Write(text);
  if (!Contains(text, "done")) L.observer.Status(text);
  return true;
}

ShellResult Shutdown(LinkContext& L, Logged logged) { return Send(L, kShutdown, 1.0, kModeAnswer, logged); }

bool OnRecord(Recorder& recorder, const std::string& target, const std::function<void()>& send) {
  if (!recorder.Record("erase", target)) return false;
  send();
  return true;
}

Erase ErasePartition(LinkContext& L, Recorder& recorder, const instrument::Partition& partition, Logged logged) {
  Erase erase;
  erase.sent = OnRecord(recorder, partition.device, [&] {
    if (logged == Logged::Yes) L.log.Write(std::string(partition.erase) + "\n");
    erase.answer = ShellAnswer(L, partition.erase, kEraseTimeout);
  });
  return erase;
}

bool EraseChip(LinkContext& L, Recorder& recorder, ChipKind chip) {
  return OnRecord(recorder, ChipName(chip), [&] { FlashEraseAllBlocks(L); });
}

bool FlowControlOff(LinkContext& L, Logged logged) {
  return Send(L, kFlowControlOff, 1.0, kModeAnswer, logged) == ShellResult::Answered;
}

bool MakeReceiverFifo(LinkContext& L, Logged logged) {
  return Send(L, kReceiverFifo, 1.0, kModeAnswer, logged) == ShellResult::Answered;
}

bool StartWrite(LinkContext& L, const instrument::Partition& partition, Logged logged) {
  return Send(L, partition.write, 1.0, kModeAnswer, logged) == ShellResult::Answered;
}

bool StartReceiver(LinkContext& L, Logged logged) {
  return Send(L, kReceiver, 1.0, kModeStart, logged) == ShellResult::Answered;
}

XModemResult SendImage(LinkContext& L, const std::string& bytes, std::string* said) {
  return SendXModem1kBytes(L, bytes, said);
}

std::string ArmIdentity(LinkContext& L) {
  L.com.ComWrt(L.port, kIdentityFolder);
  const std::string cd = ReadUntilPrompt(L, 100, kReplyTimeout);
  L.observer.Status(cd);
  L.log.Write(cd);
  SendShown(L, kArmIdentity);
  const std::string answer = ReadUntilPrompt(L, 1000, kReplyTimeout);
  L.observer.Exchange(Named(kArmIdentity), answer);
  return answer;
}

std::string M16CIdentityDump(LinkContext& L) {
  SendShown(L, kM16CIdentityDump);
  const std::string answer = ReadUntilPrompt(L, 1000, kReplyTimeout);
  L.observer.Exchange(Named(kM16CIdentityDump), answer);
  return answer;
}

std::optional<std::string> M16CIdentityText(LinkContext& L) {
  L.log.Write(std::string(kM16CIdentityText) + "\n");
  return ShellAnswer(L, kM16CIdentityText, 3.0);
}

ShellResult ReadM16CIdentity(LinkContext& L, double timeout) {
  return LogAndSend(L, kM16CIdentityRead, timeout, kModeDrain);
}

std::optional<std::string> SerialNumber(LinkContext& L) { return ShellAnswer(L, instrument::kSerialQuery, kReplyTimeout); }

std::optional<std::string> R8CVersion(LinkContext& L) {
  L.log.Write(std::string("\n") + kR8CVersion + "\n");
  return ShellAnswer(L, kR8CVersion, 3.0);
}

ShellResult SetSetting(LinkContext& L, const std::string& name, int value) {
  const std::string command = "btb " + name + "=" + std::to_string(value) + "\r";
  L.log.Write(command + "\n");
  return EnvoiCommande(L, command, 3.0, 100, 0, kModeAnswer);
}

std::optional<std::string> ReadSetting(LinkContext& L, const std::string& name) {
  const std::string command = "btb " + name + "\r";
  L.log.Write(command + "\n");
  return ShellAnswer(L, command, 3.0);
}

ShellResult BridgeToChip(LinkContext& L, ChipKind chip) {
  const char* programmer = chip == ChipKind::R8C ? instrument::kR8CProgrammer : instrument::kM16CProgrammer;
  L.log.Write(std::string(programmer) + "\n");
  return EnvoiCommande(L, programmer, 3.0, kModeDrain);
}

}  // namespace velmar::door
