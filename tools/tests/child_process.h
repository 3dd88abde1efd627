// Waiting for a child process with a bound, so that a tool that blocks makes
// its test fail instead of hanging the run.
#ifndef VORLAXEN_TOOLS_TESTS_CHILD_PROCESS_H
#define VORLAXEN_TOOLS_TESTS_CHILD_PROCESS_H

#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>

// The child's wait status, or -1 when it had not ended after the timeout (it
// is then killed and reaped).
inline int wait_with_timeout(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() >= end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    const timespec pause{0, 2 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

#endif
