#pragma once
// The program as the user starts it supervises the miner: it runs the miner as a child process of
// itself and starts it again when it dies (a crash, a kill) or gives up on a hung card, so that a
// rig left alone mines on. Nothing but keys.dat, config.json and the record file passes from one
// child to the next; the parent tells the next one only its start's number and whether mining was
// on, which the child reported to it on each change.
//
// What the child reports, one byte each: minerMining and minerIdle as mining is switched on and
// off; minerGivesUp as a card stays hung and the child begins to end, so that the parent ends it
// if the hung card's call holds the process past the grace.
//
// What the child's exit status tells the parent:
//   childStopped          stopped in order (Ctrl-C, the window closed, SIGTERM): the parent ends
//                         with 0;
//   childStoppedForGood   ended as the program ends on its own (the console's port taken): the
//                         parent ends with 1, the program's status for it;
//   childCardStaysHung    a card stayed hung: the parent starts it again;
//   anything else, or a signal: a crash or a kill, and the parent starts it again.
// The child's own endings are codes of their own rather than 0 and 1: Windows's TerminateProcess
// and taskkill end a process with 1, and Wine reports a process killed under it with 0, so a
// killed child must read neither as a stop nor as a port taken.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <stop_token>

#include "app/log.hpp"
#include "base/clock.hpp"

namespace cairn {

/// The environment variable that makes the program the miner: the number of its start, from 1.
inline constexpr const char* childVar = "CAIRNRIG_CHILD";
/// "1" when mining was on as the previous child ended.
inline constexpr const char* resumeVar = "CAIRNRIG_RESUME";

inline constexpr char minerMining = '1';
inline constexpr char minerIdle = '0';
inline constexpr char minerGivesUp = 'H';

inline constexpr int childStopped = 64;
inline constexpr int childStoppedForGood = 65;
inline constexpr int childCardStaysHung = 66;

/// At most five restarts in any hour: a rare crash or a hung card costs a restart (a self-test
/// and a table build, about a minute of mining); a fault that recurs at every start (a driver that
/// crashes on its first table) is tried five times in a few minutes, then once every twelve
/// minutes or so, rather than filling the log and the driver's own log with restarts.
inline constexpr int restartsPerHour = 5;
/// Before a restart: the dead child's console port and its device are released by the system.
inline constexpr auto restartPause = std::chrono::seconds(2);
/// How long a child asked to stop, or giving up on a hung card, may take before it is ended: its
/// own stop gives a transaction in flight 4 s and then joins its tasks.
inline constexpr auto childStopGrace = std::chrono::seconds(10);

/// The restarts of the last hour, and when the next one may be.
class RestartBudget {
 public:
  explicit RestartBudget(int perHour = restartsPerHour) : perHour_(perHour) {}
  /// How long from `now` until a restart is allowed: zero when one is.
  [[nodiscard]] std::chrono::steady_clock::duration waitBefore(std::chrono::steady_clock::time_point now);
  /// Counts a restart at `now`; returns how many the last hour holds, this one included.
  int spend(std::chrono::steady_clock::time_point now);

 private:
  int perHour_;
  std::deque<std::chrono::steady_clock::time_point> spent_;
};

/// The parent's life: starts the child and starts it again as the header says, until the child
/// ends for good or `stop` is requested (then the child is asked to stop, and ended after the
/// grace). Returns the program's exit status.
[[nodiscard]] int supervise(Log& log, Clock& clock, const std::stop_token& stop);

}  // namespace cairn
