#pragma once
// Lock annotations that clang's -Wthread-safety checks at compile time (scripts/thread-safety):
// which lock guards a field, which a function needs held or must not hold, and the order two
// locks are taken in. Other compilers see nothing. The names follow clang's documented
// attributes.

#include <mutex>

#if defined(__clang__)
#define CAIRN_TSA(x) __attribute__((x))
#else
#define CAIRN_TSA(x)
#endif

/// A type that is a lock.
#define CAPABILITY(x) CAIRN_TSA(capability(x))
/// A type that holds a lock from its construction to its destruction.
#define SCOPED_CAPABILITY CAIRN_TSA(scoped_lockable)
/// A field read and written only with the lock held.
#define GUARDED_BY(x) CAIRN_TSA(guarded_by(x))
/// A pointer whose target is read and written only with the lock held.
#define PT_GUARDED_BY(x) CAIRN_TSA(pt_guarded_by(x))
/// This lock is always taken before (or after) the ones named, never the other way round.
#define ACQUIRED_BEFORE(...) CAIRN_TSA(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) CAIRN_TSA(acquired_after(__VA_ARGS__))
/// The caller holds the lock.
#define REQUIRES(...) CAIRN_TSA(requires_capability(__VA_ARGS__))
/// The caller must not hold the lock: the function takes it.
#define EXCLUDES(...) CAIRN_TSA(locks_excluded(__VA_ARGS__))
/// The function takes (or releases) the lock and returns with it so.
#define ACQUIRE(...) CAIRN_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) CAIRN_TSA(release_capability(__VA_ARGS__))
/// The function takes the lock when it returns `x`.
#define TRY_ACQUIRE(...) CAIRN_TSA(try_acquire_capability(__VA_ARGS__))
/// For code whose locking the analysis cannot follow (a library calls our lock and unlock in
/// two separate callbacks); each use says why.
#define NO_THREAD_SAFETY_ANALYSIS CAIRN_TSA(no_thread_safety_analysis)

namespace cairn {

/// std::mutex as a lock the analysis knows. It is BasicLockable, so std::condition_variable_any
/// waits on a MutexLock of it.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  [[nodiscard]] bool tryLock() TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  std::mutex mu_;
};

/// Holds a Mutex for its scope. A condition_variable_any wait releases and retakes it; so can
/// the owner, around a call that must run unlocked.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mu_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() ACQUIRE() {
    mu_.lock();
    held_ = true;
  }
  void unlock() RELEASE() {
    mu_.unlock();
    held_ = false;
  }

 private:
  Mutex& mu_;
  bool held_ = true;
};

}  // namespace cairn
