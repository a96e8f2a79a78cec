// The console link to the instrument's shell: commands and their answers over the narrow
// context of one instrument's line.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "link/context.h"

namespace velmar {

// What a reply may take where a step names no other: the shell's echo and prompt, the
// receiver's start request, the chips' boot-mode answers.
constexpr double kReplyTimeout = 3.0;

constexpr int kModeAnswer = 0;
constexpr int kModeStart = 1;
constexpr int kModeDrain = 2;

// Reads up to `count` bytes of the instrument's output, NULs dropped and not counted, until
// the `stop` byte (not stored; -1 for none), the count, or `timeout` seconds for the whole
// read. NULs padding an answer still let it be read whole, but a line that sends nothing
// else ends the read at its deadline or once kRawBytesPerByte times the count came.
// `status` says how it ended (a flood that hit the cap is Done); `raw`, when given, gets
// the bytes received, NULs included.
constexpr int kRawBytesPerByte = 16;
std::string ReadText(LinkContext& L, int count, int stop, double timeout, LineStatus* status = nullptr,
                     size_t* raw = nullptr);
// A read that used to take its whole window (no stop byte) although the instrument's answer
// ends in the shell's prompt: up to `count` bytes within `timeout`, as before, but it ends
// at the prompt's '$' once `done` (when given) holds for what came. The text is what the
// whole window's read gave (the '$' included); only the waiting on a silent line is gone.
std::string ReadUntilPrompt(LinkContext& L, int count, double timeout,
                            const std::function<bool(const std::string&)>& done = nullptr);
// True once the line was found gone (cable pulled, adapter removed) or is not open.
bool LineGone(LinkContext& L);
// After a broken transfer: stops a receiver that may still wait for blocks (XMODEM CANs),
// then ends whatever the shell has on its line and waits for its prompt, so the next
// command reaches the shell and its answer is its own.
void CancelReceiver(LinkContext& L, bool receiverMayRun);
// What a shell command came to; the values are the ones the log has always shown.
enum class ShellResult {
  Answered = 0,   // the answer ended in the prompt (or the mode asks for no answer)
  NoPrompt = -1,  // it did not, the instrument did not stop talking, or there is no port
};
// Sends `command` (ending in CR) and reads what `mode` asks for.
ShellResult EnvoiCommande(LinkContext& L, const std::string& command, double timeout, int maxAnswer, int extraReturn, int mode);
// A shell command's answer up to its prompt ('$' appended); none when the prompt did not come.
// `extraReturn` sends a carriage return after the echo.
std::optional<std::string> ShellAnswer(LinkContext& L, const std::string& command, double timeout, int maxAnswer = 100,
                                       bool extraReturn = false);
// Convenience for the many callers that send a fixed text.
ShellResult EnvoiCommande(LinkContext& L, const char* command, double timeout, int mode);
// Writes the command line to the log (command, its CR, a line feed) and sends it.
ShellResult LogAndSend(LinkContext& L, const char* command, double timeout, int mode);

}  // namespace velmar
