#pragma once
// The Le Mans Ultimate monitor thread. Until the reader exists it only keeps its idle cadence (250 ms).

namespace velorin::lmu {

// Starts the unnamed, detached monitor thread; a refusal of the system is a fatal error.
void spawn_lmu_monitor();

// The thread body; never returns.
[[noreturn]] void lmu_monitor_loop();

}  // namespace velorin::lmu
