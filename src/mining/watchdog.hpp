#pragma once
// The watchdog of the cards: a device call cannot be cancelled (a driver call that never returns
// holds its worker's task for good), so it is timed from outside. Each worker announces a call
// before it makes it; a task of the watchdog's own looks at every card once a second and marks the
// card whose call has run long past its limit as hung, while the other cards go on mining.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

#include "app/log.hpp"
#include "base/clock.hpp"
#include "mining/worker.hpp"

namespace cairn {

/// How long a device call may take before its card is marked hung. Each is many times what the
/// call takes on the slowest device the program supports, so that a slow card is never marked;
/// a card that really hangs is marked at the latest a few minutes after its call began.
struct StepLimits {
  /// Opening builds the kernels: a GPU driver takes seconds, PoCL about 90 s of processor time
  /// under Wine.
  std::chrono::nanoseconds open = std::chrono::minutes(5);
  /// One table build per reference vector's size and height, up to 2^24 elements each: about a
  /// minute on a GPU, up to 15 minutes on a processor device.
  std::chrono::nanoseconds selfTest = std::chrono::minutes(30);
  /// A table of about 2 GB: 5 to 60 s on a GPU, several minutes on a processor device; the batch
  /// autotune that follows the first build is a few batches more.
  std::chrono::nanoseconds buildTable = std::chrono::minutes(15);
  /// A batch is tuned to take 125 to 250 ms; a card slowed by its temperature or a busy driver
  /// takes a few times that. 20 times its expected time, and never less than 30 s: a pause of
  /// the whole machine (a driver reset, the system swapping) is not a hung card.
  std::int64_t searchMargin = 20;
  std::chrono::nanoseconds searchFloor = std::chrono::seconds(30);
};

/// The limit of a call: its step's, for a search the margin times `expected` but at least the floor.
[[nodiscard]] std::chrono::nanoseconds stepLimit(const StepLimits& limits, const StepUnderWay& call);

/// The Chinese name of a step, as the status and the log lines say it.
[[nodiscard]] std::string_view stepName(DeviceStep step);

struct WatchdogEnv {
  WorkerList& workers;
  Log& log;
  Clock& clock;
  StepLimits limits{};
  /// How often every card is looked at: a mark comes at most this long after the limit.
  std::chrono::nanoseconds interval = std::chrono::seconds(1);
  /// How long a card may stay hung before `onStaysHung` is told: the call gets another chance
  /// to return (a driver that recovers its device after a reset) before the process is given up.
  std::chrono::nanoseconds staysHungAfter = std::chrono::minutes(2);
  /// Told once, with the worker's id, when a card has stayed hung that long; nothing when empty.
  std::function<void(std::int64_t id)> onStaysHung;
};

/// Announces a device call of a worker to the watchdog for as long as the object lives: made just
/// before the call, destroyed when it returns. A card marked hung whose call returns after all is
/// unmarked and logged.
class WatchedStep {
 public:
  WatchedStep(Worker& w, Log& log, const Clock& clock, DeviceStep step,
              std::optional<std::chrono::nanoseconds> expected = std::nullopt);
  WatchedStep(const WatchedStep&) = delete;
  WatchedStep& operator=(const WatchedStep&) = delete;
  ~WatchedStep();

 private:
  Worker& w_;
  Log& log_;
  const Clock& clock_;
};

/// One look at every card: marks those past their limit (status, log line) and tells
/// `onStaysHung` of one that stayed hung; returns the number of cards hung.
std::int64_t watchRound(WatchdogEnv& env);

/// The watchdog's task: a round every interval until `stop`.
void watchdogLoop(WatchdogEnv& env, const std::stop_token& stop);

}  // namespace cairn
