// Runs a check in a child process under an alarm, so that a call which blocks forever (an open
// of a FIFO, a read of an endless device) fails its test instead of hanging the suite.
#pragma once
#ifndef _WIN32
#include <csignal>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace support {

// The child's exit status (what `check` returned), or -1 when it was killed (the alarm after
// `seconds`, or a crash).
inline int RunInChild(const std::function<int()>& check, unsigned seconds = 5) {
  pid_t pid = fork();
  if (pid < 0) return -2;
  if (pid == 0) {
    alarm(seconds);
    _exit(check());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A FIFO that no process writes: opening it for reading in the usual blocking way never returns.
inline bool MakeFifo(const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }

}  // namespace support
#endif
