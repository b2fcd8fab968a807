#pragma once
// The two kinds of queue that connect the tasks: a one-slot wake-up signal and
// a bounded queue whose senders never wait.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <optional>
#include <stop_token>
#include <utility>

#include "base/clock.hpp"
#include "base/thread_safety.hpp"

namespace cairn {

/// One pending empty signal at most; a signal sent while one is pending is dropped. One task
/// receives it.
class WakeSignal {
 public:
  /// Never blocks. Returns whether the signal was stored (false: one was already pending).
  bool signal() EXCLUDES(mu_) {
    {
      MutexLock lock(mu_);
      if (pending_) return false;
      pending_ = true;
      // Ends a wait through a clock at once. Under mu_, so that the waiter's cut is still there;
      // the clock's stop callbacks never take mu_.
      if (cut_) cut_->request_stop();
    }
    return true;
  }

  /// Waits `d` through `clock` until a signal arrives or `stop` is requested; consumes the
  /// signal. Returns true when woken by a signal (also one that was already pending): a test's
  /// clock then runs the task's waits in no time, and a signal still cuts them short.
  bool waitFor(Clock& clock, std::chrono::nanoseconds d, const std::stop_token& stop) EXCLUDES(mu_) {
    std::stop_source cut;
    {
      MutexLock lock(mu_);
      if (std::exchange(pending_, false)) return true;
      cut_ = &cut;
    }
    {
      std::stop_callback onStop(stop, [&cut] { cut.request_stop(); });
      (void)clock.sleepFor(d, cut.get_token());
    }
    MutexLock lock(mu_);
    cut_ = nullptr;
    return std::exchange(pending_, false);
  }

 private:
  Mutex mu_;
  bool pending_ GUARDED_BY(mu_) = false;
  std::stop_source* cut_ GUARDED_BY(mu_) = nullptr;  ///< the wait through a clock in progress, if any
};

/// A bounded first-in first-out queue: `offer` drops the item when full, `take` waits.
template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t room) : room_(room) {}

  /// Never blocks. Returns false (and drops the item) when the queue is full.
  bool offer(T item) EXCLUDES(mu_) {
    {
      MutexLock lock(mu_);
      if (items_.size() >= room_) return false;
      items_.push_back(std::move(item));
    }
    cv_.notify_one();
    return true;
  }

  /// Waits for the oldest item and removes it; none once `stop` is requested.
  std::optional<T> take(const std::stop_token& stop = {}) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (!cv_.wait(lock, stop, [&]() REQUIRES(mu_) { return !items_.empty(); })) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  [[nodiscard]] std::size_t size() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return items_.size();
  }

 private:
  const std::size_t room_;
  Mutex mu_;
  std::condition_variable_any cv_;
  std::deque<T> items_ GUARDED_BY(mu_);
};

}  // namespace cairn
