// The monotonic clock is the standard library's on every system; only the test override is ours.
#include "platform/clock.h"

#include <atomic>
#include <mutex>

namespace velorin::platform {
namespace {

std::mutex source_mutex;
MonotonicSource source_override;
std::atomic<bool> overridden{false};  // keeps the lock off the normal path

}  // namespace

MonotonicTime monotonic_now() {
  if (overridden.load(std::memory_order_acquire)) {
    std::lock_guard lock(source_mutex);
    if (source_override) return source_override();
  }
  return MonotonicClock::now();
}

MonotonicClock::duration elapsed_between(MonotonicTime earlier, MonotonicTime later) {
  return later > earlier ? later - earlier : MonotonicClock::duration::zero();
}

void set_monotonic_source_for_tests(MonotonicSource source) {
  std::lock_guard lock(source_mutex);
  source_override = std::move(source);
  overridden.store(static_cast<bool>(source_override), std::memory_order_release);
}

}  // namespace velorin::platform
