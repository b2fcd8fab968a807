// The requests to stop on POSIX: blocked in every thread and taken by sigwait in the one that
// waits for them, so no signal handler runs at an arbitrary point of another thread.

#include <csignal>

#include "platform/platform.hpp"

namespace cairn::platform {

namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
  return set;
}

}  // namespace

void holdStopSignals() {
  const sigset_t set = stopSignals();
  (void)pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void waitForStopSignal() {
  const sigset_t set = stopSignals();
  int got = 0;
  while (sigwait(&set, &got) != 0) {
  }
}

void stopSignalHandled() {}

}  // namespace cairn::platform
