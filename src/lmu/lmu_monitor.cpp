#include "lmu/lmu_monitor.h"

#include <chrono>
#include <thread>

#include "logging/fatal.h"

namespace velorin::lmu {

void spawn_lmu_monitor() {
  if (auto error = logging::spawn_worker_thread("", [] { lmu_monitor_loop(); })) logging::panic("failed to spawn thread: " + *error);
}

void lmu_monitor_loop() {
  for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

}  // namespace velorin::lmu
