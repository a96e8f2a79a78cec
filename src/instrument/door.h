// The one door to the instrument: each of its commands as a named call over one instrument's
// line (its port, its log, its observer). The sequence decides when; this says what goes on
// the line and what comes back. Nothing here knows of a loader, a panel or the catalogue.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "link/context.h"
#include "link/instrument.h"
#include "link/link.h"
#include "renesas/flash.h"
#include "xmodem/xmodem.h"

namespace velmar::door {

// Whatever erases keeps a record first: true once the `event` ("erase") on `target` is
// kept where the next run reads it, false when it could not be, and then nothing is sent.
class Recorder {
 public:
  virtual ~Recorder() = default;
  virtual bool Record(const char* event, const std::string& target) = 0;
};

// Whether the command line goes into the log before it is sent: each step's log has always
// had it one way or the other, and the log stays as it was.
enum class Logged { No, Yes };

// --- The port ---
// The port number of the device `node` (0 or less: none).
int PortNumber(LinkContext& L, const std::string& node);
// Opens `port` with the line's settings; false (OpenError says why) when it did not open.
bool OpenPort(LinkContext& L, int port);
const std::string& OpenError(LinkContext& L);
// What the serial driver did with the line's low-latency request, for the log; empty where
// there is no serial driver (a pseudo-terminal).
std::string DriverNote(LinkContext& L);
// Closes the line's port, if any, and forgets it.
void ClosePort(LinkContext& L);
void FlushInput(LinkContext& L);
void FlushOutput(LinkContext& L);
// A carriage return to the shell and what comes back, up to `count` bytes or the prompt's
// '$' (not kept).
std::string Return(LinkContext& L, int count, double timeout);

// --- The markers in /etc that the instrument's start reads ---
// kNoMdbfsd: its database service stays off; kProduction: it starts in production mode.
enum class Marker { NoMdbfsd, Production };
ShellResult CreateMarker(LinkContext& L, Marker marker, double timeout, Logged logged);
// Always logged, one second for the prompt: the way every removal has gone.
ShellResult RemoveMarker(LinkContext& L, Marker marker);

// --- Production mode ---
// "prod" or "unprod": its echo is shown and logged, the rest up to the prompt logged.
// Answered only when the prompt came.
ShellResult ProductionMode(LinkContext& L, bool on);

// --- The restarts the technician makes with the instrument's keys ---
// After the keys: the restarted instrument's text judged on the prompt of boot `stage`
// alone; shown (unless it says "done") and logged only when that prompt came.
bool Restarted(LinkContext& L, char stage, double timeout);
// The shutdown and restart command; the command line, for a log written before it is sent.
inline constexpr char kShutdown[] = "shutdown -r\r";
ShellResult Shutdown(LinkContext& L, Logged logged);

// --- Erasing, on record first ---
// `send` runs only once `recorder` kept the erase of `target`; false: nothing was sent.
bool OnRecord(Recorder& recorder, const std::string& target, const std::function<void()>& send);
struct Erase {
  bool sent = false;                  // on record and sent
  std::optional<std::string> answer;  // the answer up to the prompt; none without it
};
// The partition's erase, on record first; it may take minutes (500 s for the prompt).
Erase ErasePartition(LinkContext& L, Recorder& recorder, const instrument::Partition& partition, Logged logged);
// All blocks of the chip whose programmer has the line, on record first; false: not sent.
bool EraseChip(LinkContext& L, Recorder& recorder, ChipKind chip);

// --- Writing a partition: the writer reads the receiver's FIFO ---
// "stty -ixon": the image's XON and XOFF bytes must reach the receiver as data.
bool FlowControlOff(LinkContext& L, Logged logged);
bool MakeReceiverFifo(LinkContext& L, Logged logged);
bool StartWrite(LinkContext& L, const instrument::Partition& partition, Logged logged);
// The XMODEM receiver into the FIFO: its start request is the sender's to read.
bool StartReceiver(LinkContext& L, Logged logged);
// The image to the receiver; `said` gets the receiver's words when it found the image corrupt.
XModemResult SendImage(LinkContext& L, const std::string& bytes, std::string* said);

// --- What the instrument says of itself ---
// Its ARM firmware's identity file (after "cd /var"): the answer up to the prompt, or what
// came without it.
std::string ArmIdentity(LinkContext& L);
// The M16C's identity dump ("od -hx"), the same way.
std::string M16CIdentityDump(LinkContext& L);
// The M16C's identity file as text; none without the prompt.
inline constexpr char kM16CIdentityText[] = "cat /var/.idm16c\r";
std::optional<std::string> M16CIdentityText(LinkContext& L);
// "m16lsh -r -f": the M16C's identity read into the instrument's files; the output drained.
ShellResult ReadM16CIdentity(LinkContext& L, double timeout);
// The serial number's query; the answer up to the prompt, none without it.
std::optional<std::string> SerialNumber(LinkContext& L);
// The R8C's resource version query, logged after an empty line.
std::optional<std::string> R8CVersion(LinkContext& L);
// A setting of the instrument ("btb name=value"), and its read-back ("btb name"); both logged.
ShellResult SetSetting(LinkContext& L, const std::string& name, int value);
std::optional<std::string> ReadSetting(LinkContext& L, const std::string& name);

// --- The chips ---
// Starts the instrument's programmer of `chip`: the line then goes to the chip's boot
// firmware until the instrument restarts. Logged; the programmer's output drained.
ShellResult BridgeToChip(LinkContext& L, ChipKind chip);

}  // namespace velmar::door
