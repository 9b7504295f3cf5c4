#pragma once
// The Le Mans Ultimate monitor thread: about sixty times a second while the game's block is readable,
// four times a second otherwise, it decides which of seven states the game is in, builds that cycle's
// LmuStatus and stores it in LMU_MONITOR (lmu_status.h). It scans the process list at most once a second,
// keeps the read and rejection counts and the receive rate, and holds no lock but in the store.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "lmu/lmu_block.h"
#include "lmu/lmu_status.h"
#include "platform/clock.h"

namespace velorin::lmu {

// What one cycle reads; the thread uses the real ones, tests script them.
struct LmuMonitorSources {
  std::function<std::vector<std::string>()> detect_running_games;
  std::function<base::Result<LmuSnapshot>()> read_snapshot;
  std::function<platform::MonotonicTime()> now;
  static LmuMonitorSources system();
};

// A sample's identity for freshness and the receive rate; `elapsed` compared bit for bit.
struct LmuSampleKey {
  double elapsed = 0;
  std::int32_t vehicle_id = 0;
  std::int32_t session = 0;
  bool operator==(const LmuSampleKey& other) const;
};

// The loop state of the monitor thread and one cycle of it (everything but the store and the sleep).
class LmuMonitorCycle {
 public:
  explicit LmuMonitorCycle(LmuMonitorSources sources);
  LmuStatus run();

 private:
  LmuMonitorSources sources_;
  platform::MonotonicTime scan_time_;
  std::vector<std::string> running_games_;
  std::optional<LmuSampleKey> previous_key_;
  std::optional<platform::MonotonicTime> change_time_;
  std::optional<LmuSampleKey> counted_key_;
  platform::MonotonicTime window_start_;
  std::int32_t window_count_ = 0;
  double received_hz_ = 0.0;
  std::uint64_t reads_ = 0;
  std::uint64_t rejected_ = 0;
};

// 16 ms while the block was read in the cycle, 250 ms otherwise.
std::chrono::milliseconds lmu_monitor_sleep(const LmuStatus& status);

// Starts the unnamed, detached monitor thread; a refusal of the system is a fatal error.
void spawn_lmu_monitor();

// The thread body; never returns.
[[noreturn]] void lmu_monitor_loop();

}  // namespace velorin::lmu
