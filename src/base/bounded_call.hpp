#pragma once
// Calls into code that may hang (a driver's library), made on a thread of their own so that the
// caller waits at most a time limit.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "base/thread_safety.hpp"

namespace cairn {

/// Runs one call at a time on its own thread. A call that outlives its limit keeps that thread:
/// later calls are refused until it returns, and the caller goes on without its result.
class BoundedCaller {
 public:
  BoundedCaller() : state_(std::make_shared<State>()), thread_([s = state_] { serve(*s); }) {}
  ~BoundedCaller() {
    bool stuck = false;
    {
      MutexLock lock(state_->mu);
      state_->quit = true;
      stuck = state_->job != nullptr;
    }
    state_->cv.notify_all();
    // A call stuck in a driver cannot be interrupted; its thread shares the state and ends
    // whenever the call does, or with the process.
    if (stuck)
      thread_.detach();
    else
      thread_.join();
  }
  BoundedCaller(const BoundedCaller&) = delete;
  BoundedCaller& operator=(const BoundedCaller&) = delete;

  /// The call's result; none when it did not return within `limit` or an earlier call still runs.
  template <class T>
  std::optional<T> call(std::function<T()> fn, std::chrono::milliseconds limit) {
    auto result = std::make_shared<std::optional<T>>();
    MutexLock lock(state_->mu);
    if (state_->job) return std::nullopt;
    state_->job = [fn = std::move(fn), result] { *result = fn(); };
    state_->done = false;
    state_->cv.notify_all();
    if (!state_->cv.wait_for(lock, limit, [&]() REQUIRES(state_->mu) { return state_->done; }))
      return std::nullopt;
    return std::move(*result);
  }

 private:
  struct State {
    Mutex mu;
    std::condition_variable_any cv;
    std::function<void()> job GUARDED_BY(mu);  ///< the call in progress; null when idle
    bool done GUARDED_BY(mu) = false;
    bool quit GUARDED_BY(mu) = false;
  };

  static void serve(State& s) {
    MutexLock lock(s.mu);
    for (;;) {
      s.cv.wait(lock, [&]() REQUIRES(s.mu) { return s.quit || (s.job && !s.done); });
      if (s.quit && (!s.job || s.done)) return;
      auto job = s.job;
      lock.unlock();
      job();
      lock.lock();
      s.done = true;
      s.job = nullptr;
      s.cv.notify_all();
    }
  }

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace cairn
