// The console link to the instrument's shell.
#pragma once

#include <string>

#include "app/loader.h"

namespace velmar {

constexpr int kModeAnswer = 0;
constexpr int kModeStart = 1;
constexpr int kModeDrain = 2;

int detection_COM(Loader& L);
// Reads up to `count` bytes of the instrument's output, NULs dropped and not counted, until
// the `stop` byte (not stored; -1 for none), the count or the port's timeout.
std::string ReadText(Loader& L, int count, int stop);
// True when the last port operation found the line gone (cable pulled, adapter removed).
bool LineGone(Loader& L);
// After a broken transfer: stops a receiver that may still wait for blocks (XMODEM CANs),
// then ends whatever the shell has on its line and waits for its prompt, so the next
// command reaches the shell and its answer is its own.
void CancelReceiver(Loader& L, bool receiverMayRun);
// Sends `command` (ending in CR). With copyBack, a successful answer replaces `command`.
int EnvoiCommande(Loader& L, std::string& command, double timeout, int maxAnswer, int extraReturn,
                  int copyBack, int mode);
// Convenience for the many callers that send a fixed text.
int EnvoiCommande(Loader& L, const char* command, double timeout, int mode);
// Writes the command line to the log (command, its CR, a line feed) and sends it.
int LogAndSend(Loader& L, const char* command, double timeout, int mode);

int ModeBoot(Loader& L, int on);
int Reboot3T(Loader& L);
int Reboot4T(Loader& L);

int Lect_Arm7(Loader& L, const std::string& tagM16C);
int Lect_Num_idm16C(Loader& L, int afterProgramming);
int detection_Num_idm16C(Loader& L);

}  // namespace velmar
