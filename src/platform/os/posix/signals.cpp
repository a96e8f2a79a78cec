// SIGINT, SIGHUP, SIGTERM and SIGTSTP through a self-pipe: the handler only writes the
// signal's number, a thread reads it and calls the loader's decision outside the handler.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/signals.h"

namespace velmar {
namespace {

int g_pipe[2] = {-1, -1};

void OnSignal(int signo) {
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(signo);
  (void)!write(g_pipe[1], &b, 1);  // async-signal-safe; a full pipe drops a repeat, no more
  errno = saved;
}

const char* SignalName(int signo) {
  switch (signo) {
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGTERM: return "SIGTERM";
    case SIGTSTP: return "SIGTSTP";
    default: return "signal";
  }
}

}  // namespace

void WatchStopRequests(std::function<void(const StopRequest&)> onRequest) {
  signal(SIGPIPE, SIG_IGN);  // a closed pipe is an error to a write, never the program's end
  if (g_pipe[0] >= 0 || pipe(g_pipe) != 0) return;
  for (int fd : g_pipe) fcntl(fd, F_SETFD, FD_CLOEXEC);
  fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int signo : {SIGINT, SIGHUP, SIGTERM, SIGTSTP}) sigaction(signo, &sa, nullptr);
  // Lives as long as the process: nothing joins it, and a blocked read costs nothing.
  std::thread([onRequest = std::move(onRequest)] {
    for (;;) {
      unsigned char b = 0;
      ssize_t n = read(g_pipe[0], &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      onRequest({SignalName(b), true});
    }
  }).detach();
}

}  // namespace velmar
