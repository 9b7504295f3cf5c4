#pragma once
// Guarded<T>: a value behind a mutex that becomes poisoned when a holder throws, so later holders learn
// that the value may be half-updated instead of silently reading it. Hold the lock only to copy in or out.

#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace velorin::base {

class PoisonedLock : public std::runtime_error {
 public:
  PoisonedLock() : std::runtime_error("poisoned lock: another task failed inside") {}
};

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs fn(T&) under the lock. Throws PoisonedLock when poisoned; poisons the lock when fn throws.
  template <class F>
  decltype(auto) with(F&& fn) {
    std::lock_guard lock(mutex_);
    if (poisoned_) throw PoisonedLock();
    return run_poisoning(std::forward<F>(fn));
  }

  // Like with(), but reaches the value even after a poisoning (the caller decides it is still usable).
  template <class F>
  decltype(auto) with_even_if_poisoned(F&& fn) {
    std::lock_guard lock(mutex_);
    return run_poisoning(std::forward<F>(fn));
  }

  // Runs fn(T&) and answers true, or answers false without running it when poisoned.
  template <class F>
  bool try_with(F&& fn) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return false;
    run_poisoning(std::forward<F>(fn));
    return true;
  }

  bool is_poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

  // For tests and recovery paths.
  void clear_poison() {
    std::lock_guard lock(mutex_);
    poisoned_ = false;
  }

 private:
  template <class F>
  decltype(auto) run_poisoning(F&& fn) {
    try {
      return std::forward<F>(fn)(value_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace velorin::base
