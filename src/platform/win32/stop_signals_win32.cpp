// The requests to stop on Windows: a console control handler, which the system calls on a thread
// of its own. Closing the window, logging off and shutting down end the process as soon as the
// handler returns (about 5 s at the most), so it waits for the program to finish stopping first.

#include <windows.h>

#include "platform/platform.hpp"

namespace cairn::platform {

HANDLE parentStopEvent();  // child_win32.cpp

namespace {

// The handler is a bare function with no context: the two events it shares with the program
// live here, made once by holdStopSignals before any thread starts.
HANDLE stopRequested = nullptr;
HANDLE stopFinished = nullptr;
constexpr DWORD closeGraceMs = 5000;

BOOL WINAPI onControl(DWORD type) {
  SetEvent(stopRequested);
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
    WaitForSingleObject(stopFinished, closeGraceMs);
  return TRUE;
}

}  // namespace

void holdStopSignals() {
  stopRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  stopFinished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onControl, TRUE);
}

void waitForStopSignal() {
  // A child is also asked to stop by its parent, which sets an event of its own for it: the
  // parent may be asked when its child is not (a stop request to it alone).
  HANDLE parent = parentStopEvent();
  if (parent == nullptr) {
    WaitForSingleObject(stopRequested, INFINITE);
    return;
  }
  const HANDLE either[] = {stopRequested, parent};
  WaitForMultipleObjects(2, either, FALSE, INFINITE);
}

void stopSignalHandled() {
  SetEvent(stopFinished);
}

}  // namespace cairn::platform
