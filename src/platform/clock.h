#pragma once
// The monotonic clock of every timer, cache and heartbeat. Tests replace it to step time exactly.

#include <chrono>
#include <functional>

namespace velorin::platform {

using MonotonicClock = std::chrono::steady_clock;
using MonotonicTime = MonotonicClock::time_point;

MonotonicTime monotonic_now();

// Time from `earlier` to `later`, never below zero.
MonotonicClock::duration elapsed_between(MonotonicTime earlier, MonotonicTime later);

using MonotonicSource = std::function<MonotonicTime()>;
void set_monotonic_source_for_tests(MonotonicSource source);

}  // namespace velorin::platform
