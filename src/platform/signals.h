// Requests from outside to end the program: Ctrl+C, a closed terminal, a logout or a
// service manager (POSIX signals), Ctrl+C, Ctrl+Break or a closed console (Windows).
#pragma once

#include <functional>
#include <string>

namespace velmar {

struct StopRequest {
  std::string name;  // "SIGINT", "CTRL_CLOSE_EVENT", ...
  // False when the system ends the process soon whatever the program does (a closed
  // console on Windows): the handler records what it can and returns.
  bool deferrable = true;
};

// From now on such requests no longer end or stop the program: each is handed to
// `onRequest`, on a thread of the watcher's own, which decides. SIGPIPE is ignored for good.
// Called once per process.
void WatchStopRequests(std::function<void(const StopRequest&)> onRequest);

}  // namespace velmar
