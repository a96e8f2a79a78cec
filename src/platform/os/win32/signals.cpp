// The console's control events: Ctrl+C and Ctrl+Break are deferred like POSIX signals; a
// closed console cannot be (Windows ends the process a few seconds after the handler
// returns), so its handler records what it can first.
#include <windows.h>

#include <functional>
#include <utility>

#include "platform/signals.h"

namespace velmar {
namespace {

std::function<void(const StopRequest&)>* g_onRequest = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (!g_onRequest) return FALSE;
  switch (event) {
    case CTRL_C_EVENT:
      (*g_onRequest)({"CTRL_C_EVENT", true});
      return TRUE;
    case CTRL_BREAK_EVENT:
      (*g_onRequest)({"CTRL_BREAK_EVENT", true});
      return TRUE;
    case CTRL_CLOSE_EVENT:
      (*g_onRequest)({"CTRL_CLOSE_EVENT", false});
      return TRUE;
    default:
      return FALSE;  // logoff and shutdown events reach only services
  }
}

}  // namespace

void WatchStopRequests(std::function<void(const StopRequest&)> onRequest) {
  if (g_onRequest) return;
  // Windows calls the handler on a thread of its own: it is the watcher's thread here.
  g_onRequest = new std::function<void(const StopRequest&)>(std::move(onRequest));
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace velmar
