// The console link to the instrument's shell.
#pragma once

#include <string>

#include "app/loader.h"

namespace velmar {

constexpr int kModeAnswer = 0;
constexpr int kModeStart = 1;
constexpr int kModeDrain = 2;

int detection_COM(Loader& L);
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
